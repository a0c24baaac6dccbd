/*
 * Holds the JavaScript source of a function that sets up the script's globals from a native object
 * and a module table. It builds console and timers on native.log, native.setTimeout and
 * native.clearTimeout. It builds frozen NativeModules whose methods forward as
 * native.call(moduleId, methodId, args), and defines NativeEventEmitter and AppRegistry. It
 * returns dispatchEvent and runApplication, which the native side calls to deliver an event or
 * start a registered app.
 */
#include "platform/script/Prelude.h"

namespace platform {

// Module and method ids are their indexes in moduleTable and entry.methods, so the native side
// must use the same order. Each addListener calls the module's exported addListener once, and each
// remove calls removeListeners(1) at most once, guarded by active, which keeps the native count in
// step. dispatchEvent and removeAllListeners iterate over a copy, so listeners may unsubscribe
// while being called. A throwing listener goes to native.report without stopping the rest. A
// non-numeric setTimeout delay becomes 0.
const char* const kScriptPrelude = R"JS((function (native, moduleTable) {
  'use strict';

  const text = (value) => {
    if (typeof value === 'string') return value;
    if (value !== null && typeof value === 'object' && !(value instanceof Error)) {
      try {
        const json = JSON.stringify(value);
        if (json !== undefined) return json;
      } catch (e) {}
    }
    return String(value);
  };
  const log = (...args) => native.log(args.map(text).join(' '));
  globalThis.console = Object.freeze({ log, info: log, warn: log, error: log, debug: log });

  globalThis.setTimeout = (callback, delay, ...args) => {
    if (typeof callback !== 'function') throw new TypeError('setTimeout needs a function');
    const run = args.length ? () => callback(...args) : callback;
    return native.setTimeout(run, Number(delay) || 0);
  };
  globalThis.clearTimeout = (id) => {
    if (typeof id === 'number') native.clearTimeout(id);
  };

  const listeners = new Map();  // module name -> event name -> Set of subscriptions
  const listenersOf = (moduleName, eventType) => {
    let byEvent = listeners.get(moduleName);
    if (!byEvent) listeners.set(moduleName, byEvent = new Map());
    let set = byEvent.get(eventType);
    if (!set) byEvent.set(eventType, set = new Set());
    return set;
  };

  const modules = {};
  moduleTable.forEach((entry, moduleId) => {
    const module = Object.assign({}, entry.constants);
    entry.methods.forEach((name, methodId) => {
      module[name] = (...args) => native.call(moduleId, methodId, args);
    });
    Object.defineProperty(module, 'moduleName', { value: entry.name });
    if (entry.events) Object.defineProperty(module, 'supportedEvents', { value: entry.events });
    modules[entry.name] = Object.freeze(module);
  });
  globalThis.NativeModules = Object.freeze(modules);

  class NativeEventEmitter {
    constructor(nativeModule) {
      if (!nativeModule || !Array.isArray(nativeModule.supportedEvents)) {
        throw new TypeError('NativeEventEmitter needs a native module that sends events');
      }
      this.module = nativeModule;
    }
    addListener(eventType, listener) {
      const module = this.module;
      if (!module.supportedEvents.includes(eventType)) {
        throw new TypeError(`"${eventType}" is not an event of ${module.moduleName}`);
      }
      if (typeof listener !== 'function') throw new TypeError('addListener needs a function');
      const set = listenersOf(module.moduleName, eventType);
      let active = true;
      const subscription = {
        eventType,
        listener,
        remove() {
          if (!active) return;
          active = false;
          set.delete(subscription);
          module.removeListeners(1);
        },
      };
      set.add(subscription);
      module.addListener(eventType);
      return subscription;
    }
    removeAllListeners(eventType) {
      for (const subscription of [...listenersOf(this.module.moduleName, eventType)]) {
        subscription.remove();
      }
    }
    listenerCount(eventType) {
      return listenersOf(this.module.moduleName, eventType).size;
    }
  }
  globalThis.NativeEventEmitter = NativeEventEmitter;

  const apps = new Map();
  globalThis.AppRegistry = Object.freeze({
    registerComponent(name, getApp) {
      if (typeof getApp !== 'function') {
        throw new TypeError('registerComponent needs a function that returns the app');
      }
      apps.set(String(name), getApp);
      return name;
    },
  });

  return {
    dispatchEvent(moduleName, eventType, ...body) {
      for (const subscription of [...listenersOf(moduleName, eventType)]) {
        try {
          subscription.listener(...body);
        } catch (e) {
          native.report(e);
        }
      }
    },
    runApplication(name, params) {
      const getApp = apps.get(name);
      if (!getApp) throw new Error(`No app is registered under the name "${name}"`);
      const app = getApp();
      if (typeof app !== 'function') {
        throw new TypeError(`The app registered under "${name}" is not a function`);
      }
      app(params);
    },
  };
}))JS";

}  // namespace platform
