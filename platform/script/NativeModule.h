#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/DispatchQueue.h"

namespace platform {

class BridgeCore;

// The error object that goes with a rejection: the script sees it as the fields `domain`,
// `errorCode` and `userInfo` of the Error it receives.
struct ScriptError {
  std::string domain;
  long code = 0;
  nlohmann::json userInfo;  // null when there is none
};

// The two settlement callbacks of a promise that a script call is waiting on. Both may be called
// from any thread. The first call of either settles the promise; later calls are dropped, and so
// is every call that comes after the bridge went away.
using PromiseResolve = std::function<void(const nlohmann::json& value)>;
using PromiseReject = std::function<void(const std::string& code, const std::string& message,
                                         const std::optional<ScriptError>& error)>;

namespace script_detail {

// Converts one script argument (already turned into JSON on the JS thread) to a native parameter.
template <class T>
struct Arg;

template <>
struct Arg<std::string> {
  static constexpr const char* kExpected = "a string";
  static bool from(const nlohmann::json& j, std::string& out) {
    if (!j.is_string()) return false;
    out = j.get_ref<const std::string&>();
    return true;
  }
};
template <>
struct Arg<double> {
  static constexpr const char* kExpected = "a number";
  static bool from(const nlohmann::json& j, double& out) {
    if (!j.is_number()) return false;
    out = j.get<double>();
    return true;
  }
};
template <>
struct Arg<long long> {
  static constexpr const char* kExpected = "an integer";
  static bool from(const nlohmann::json& j, long long& out) {
    // A script number above 2^63 arrives as an unsigned JSON integer: refused, not wrapped round.
    if (j.is_number_unsigned()) {
      auto u = j.get<unsigned long long>();
      if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return false;
      out = static_cast<long long>(u);
      return true;
    }
    if (j.is_number_integer()) {
      out = j.get<long long>();
      return true;
    }
    if (j.is_number_float()) {
      // The range comes first: converting a double out of range to an integer is undefined.
      double d = j.get<double>();
      if (d < -9.007199254740992e15 || d > 9.007199254740992e15 ||
          d != static_cast<double>(static_cast<long long>(d)))
        return false;
      out = static_cast<long long>(d);
      return true;
    }
    return false;
  }
};
template <>
struct Arg<bool> {
  static constexpr const char* kExpected = "a boolean";
  static bool from(const nlohmann::json& j, bool& out) {
    if (!j.is_boolean()) return false;
    out = j.get<bool>();
    return true;
  }
};
template <>
struct Arg<nlohmann::json> {
  static constexpr const char* kExpected = "a value";
  static bool from(const nlohmann::json& j, nlohmann::json& out) {
    out = j;
    return true;
  }
};
template <class T>
struct Arg<std::optional<T>> {
  static constexpr const char* kExpected = Arg<T>::kExpected;
  static bool from(const nlohmann::json& j, std::optional<T>& out) {
    if (j.is_null()) {
      out.reset();
      return true;
    }
    T value;
    if (!Arg<T>::from(j, value)) return false;
    out = std::move(value);
    return true;
  }
};

template <class... A>
constexpr bool endsWithPromise() {
  if constexpr (sizeof...(A) < 2) {
    return false;
  } else {
    using P = std::tuple<A...>;
    return std::is_same_v<std::tuple_element_t<sizeof...(A) - 2, P>, PromiseResolve> &&
           std::is_same_v<std::tuple_element_t<sizeof...(A) - 1, P>, PromiseReject>;
  }
}

std::string describeArgumentError(std::size_t index, const char* expected,
                                  const nlohmann::json& got);

}  // namespace script_detail

// A native module the script reaches as `NativeModules.<name>`, where the name is the class name
// given to HALVANE_EXPORT_MODULE.
//
// Ownership and threads: each bridge makes one instance of every registered module class and keeps
// it until the bridge is torn down. Exported methods run on the module's method queue, one at a
// time: the queue methodQueue() returns, or else a serial queue the bridge makes for the module.
// constantsToExport() is asked once, on the JS thread, before the bundle runs.
class NativeModule : public std::enable_shared_from_this<NativeModule> {
 public:
  NativeModule() = default;
  NativeModule(const NativeModule&) = delete;
  NativeModule& operator=(const NativeModule&) = delete;
  virtual ~NativeModule() = default;

  const std::string& moduleName() const { return name_; }
  virtual nlohmann::json constantsToExport() { return nlohmann::json::object(); }
  // A queue of the module's own; null lets the bridge make one.
  virtual std::shared_ptr<DispatchQueue> methodQueue() { return nullptr; }

  // One exported method, as the bridge sees it. `prepare` converts the script's arguments on the
  // JS thread and returns the call to run on the method queue, or an empty task with `error` set.
  struct Method {
    std::string name;
    bool returnsPromise = false;
    std::size_t scriptArgumentCount = 0;
    std::function<Task(const std::shared_ptr<NativeModule>& self, const nlohmann::json& args,
                       PromiseResolve resolve, PromiseReject reject, std::string& error)>
        prepare;
  };
  const std::vector<Method>& methods() const { return methods_; }

 protected:
  // Exports a member function under `name`. Its parameters are script arguments of the types
  // std::string, double, long long, bool, nlohmann::json (any value) or std::optional of one of
  // them (null or undefined give no value); when the last two are PromiseResolve and
  // PromiseReject, the script call returns a Promise that those settle. Called from the
  // subclass's constructor.
  template <class Self, class... A>
  void exportMethod(std::string name, void (Self::*fn)(A...));

  // The bridge this module belongs to; empty once the bridge is gone.
  std::shared_ptr<BridgeCore> bridgeCore() const { return core_.lock(); }

 private:
  friend class BridgeCore;
  friend class ModuleRegistry;
  template <class Self, class Fn, class Params, bool Promise, std::size_t... I>
  static Task bind(const std::shared_ptr<NativeModule>& self, Fn fn, const nlohmann::json& args,
                   PromiseResolve resolve, PromiseReject reject, std::string& error,
                   std::index_sequence<I...>);

  std::string name_;
  std::weak_ptr<BridgeCore> core_;
  std::vector<Method> methods_;
};

template <class Self, class Fn, class Params, bool Promise, std::size_t... I>
Task NativeModule::bind(const std::shared_ptr<NativeModule>& self, Fn fn,
                        const nlohmann::json& args, PromiseResolve resolve, PromiseReject reject,
                        std::string& error, std::index_sequence<I...>) {
  std::tuple<std::tuple_element_t<I, Params>...> values;
  [[maybe_unused]] auto convert = [&](std::size_t index, auto& out) {
    using T = std::decay_t<decltype(out)>;
    static const nlohmann::json kUndefined;
    const nlohmann::json& arg = index < args.size() ? args[index] : kUndefined;
    if (script_detail::Arg<T>::from(arg, out)) return true;
    error = script_detail::describeArgumentError(index, script_detail::Arg<T>::kExpected, arg);
    return false;
  };
  if (!(convert(I, std::get<I>(values)) && ...)) return {};
  auto target = std::static_pointer_cast<Self>(self);
  if constexpr (Promise) {
    return [target, fn, values = std::move(values), resolve = std::move(resolve),
            reject = std::move(reject)]() mutable {
      ((*target).*fn)(std::move(std::get<I>(values))..., std::move(resolve), std::move(reject));
    };
  } else {
    (void)resolve;
    (void)reject;
    return [target, fn, values = std::move(values)]() mutable {
      ((*target).*fn)(std::move(std::get<I>(values))...);
    };
  }
}

template <class Self, class... A>
void NativeModule::exportMethod(std::string name, void (Self::*fn)(A...)) {
  static_assert(std::is_base_of_v<NativeModule, Self>);
  using Params = std::tuple<std::decay_t<A>...>;
  constexpr bool kPromise = script_detail::endsWithPromise<std::decay_t<A>...>();
  constexpr std::size_t kScriptArgs = kPromise ? sizeof...(A) - 2 : sizeof...(A);
  Method method;
  method.name = std::move(name);
  method.returnsPromise = kPromise;
  method.scriptArgumentCount = kScriptArgs;
  method.prepare = [fn](const std::shared_ptr<NativeModule>& self, const nlohmann::json& args,
                        PromiseResolve resolve, PromiseReject reject, std::string& error) -> Task {
    if (args.size() > kScriptArgs) {
      error = "expects " + std::to_string(kScriptArgs) + " argument" +
              (kScriptArgs == 1 ? "" : "s") + ", got " + std::to_string(args.size());
      return {};
    }
    return bind<Self, decltype(fn), Params, kPromise>(self, fn, args, std::move(resolve),
                                                      std::move(reject), error,
                                                      std::make_index_sequence<kScriptArgs>());
  };
  methods_.push_back(std::move(method));
}

}  // namespace platform
