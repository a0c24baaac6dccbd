// Script modules linked into `halvane_probe`, the app built with extra modules for end-to-end
// tests of promises, events and the user defaults.

#include <future>

#include "platform/foundation/Console.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/net/HTTPTransport.h"
#include "platform/script/EventEmitter.h"
#include "platform/script/ModuleRegistry.h"

class AppProbe : public platform::NativeModule {
 public:
  AppProbe() {
    exportMethod("echo", &AppProbe::echo);
    exportMethod("fail", &AppProbe::fail);
    exportMethod("setDefault", &AppProbe::setDefault);
    exportMethod("hang", &AppProbe::hang);
    exportMethod("fetch", &AppProbe::fetch);
  }

 private:
  void echo(nlohmann::json value, platform::PromiseResolve resolve, platform::PromiseReject) {
    resolve(value);
  }
  void fail(std::string code, std::string message, long long number, platform::PromiseResolve,
            platform::PromiseReject reject) {
    reject(code, message,
           platform::ScriptError{code, static_cast<long>(number), {{"error", code}}});
  }
  // Changes the defaults without writing them: the app's exit has to.
  void setDefault(std::string key, std::string value) {
    platform::NSUserDefaults::standardUserDefaults().setObject(value, key);
    platform::NSLog("AppProbe: default set");
  }
  // Never returns, holding the module's queue: something the app's stop cannot wait out.
  void hang() {
    platform::NSLog("AppProbe: hanging");
    std::promise<void>().get_future().wait();
  }
  // A GET through the app's transport: resolves with the status, rejects with the error number.
  void fetch(std::string url, platform::PromiseResolve resolve, platform::PromiseReject reject) {
    platform::HTTPRequest request;
    request.url = std::move(url);
    platform::HTTPTransport::shared().start(
        std::move(request), [resolve, reject](const platform::HTTPResponse* response,
                                              const platform::HTTPError* error) {
          if (response) return resolve(response->statusCode);
          reject("FETCH_FAILED", std::to_string(error->code), std::nullopt);
        });
  }
};

// Sends "ping" as soon as the script listens.
class AppProbeEmitter : public platform::ScriptEventEmitter {
 public:
  std::vector<std::string> supportedEvents() override { return {"ping"}; }
  void startObserving() override {
    platform::NSLog("AppProbeEmitter: start observing");
    sendEventWithName("ping", nlohmann::json{{"n", 1}});
  }
  void stopObserving() override { platform::NSLog("AppProbeEmitter: stop observing"); }
};

HALVANE_EXPORT_MODULE(AppProbe);
HALVANE_EXPORT_MODULE(AppProbeEmitter);
