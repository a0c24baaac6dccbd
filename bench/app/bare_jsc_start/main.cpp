// The baseline of the start-up benchmark: a context, the bundle evaluated with the two globals it
// needs, and one native function whose first call ends the run. Usage: bare_jsc_start BUNDLE

#include <JavaScriptCore/JavaScript.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

JSValueRef firstNativeCall(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                           JSValueRef*) {
  std::fputs("Launch screen hidden\n", stderr);
  std::fflush(stderr);
  return JSValueMakeUndefined(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();

  JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSStringRef name = JSStringCreateWithUTF8CString("__hide");
  JSObjectSetProperty(ctx, global, name,
                      JSObjectMakeFunctionWithCallback(ctx, name, firstNativeCall),
                      kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
  const char* globals =
      "var NativeModules = {LaunchScreen: {hide: __hide}};"
      "var AppRegistry = {registerComponent(n, f) { f()({}); }};";
  std::string source = std::string(globals) + text.str();
  JSStringRef script = JSStringCreateWithUTF8CString(source.c_str());
  JSValueRef exception = nullptr;
  JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &exception);
  JSStringRelease(script);
  JSGlobalContextRelease(ctx);
  return exception ? 1 : 0;
}
