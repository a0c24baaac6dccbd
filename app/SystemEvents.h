#pragma once

#include <functional>

#include <nlohmann/json.hpp>

// System events from outside the process, as a phone's OS delivers them: the companion command
// `halvane-event` connects to the running app's socket "<data directory>/halvane.sock", writes one
// request line and reads one reply line, both JSON objects.
//
// Requests ("kind" and its fields):
//   {"kind": "local",        "alertBody": text?, "userInfo": object?}
//   {"kind": "remote",       "userInfo": object?}
//   {"kind": "remote-fetch", "userInfo": object?}   (with a fetch completion handler)
//   {"kind": "url",          "url": text}            (an opened URL)
//   {"kind": "link",         "url": text}            (a universal link)
// Replies: {"delivered": true} plus "handled" (bool) for url and link, and "fetchResult"
// ("newData", "noData", "failed", or null when the handler was not called within
// kFetchWaitSeconds) for remote-fetch; or {"error": text}.
//
// A user's hands on the screen on top: the key window's root view controller, followed through
// the controllers it presents to the last one. These need no app delegate.
//   {"kind": "screen"}                                 what that screen shows; nothing is done
//   {"kind": "tap",   "button": text}                  taps its bar button with that title
//   {"kind": "fill",  "form": text, "fields": {name: text}}
//                                                      types the texts into the web page's form
//                                                      ("" is the page's first form) and submits it
//   {"kind": "click", "link": text}                    follows the web page's link with that id,
//                                                      or else with that text
// "screen" replies {"delivered": true, "screen": {...}} with
//   "presented"   whether the screen is presented (false: the root itself is on top)
//   "title"       the title in its navigation bar (the top controller's), or null
//   "buttons"     {"left", "right"}: each null or {"title": text, "enabled": bool}; both null
//                 when the screen shows no navigation bar
//   "transition"  "presentation" while the screen is still coming in, "dismissal" while it is
//                 being dismissed, else null
//   "overlay"     {"visible": bool, "blocksTouches": bool}: the progress overlay
//   "web"         null, or the first visible web view's page: {"url": text or null (before the
//                 first page), "title": text, "loading": bool, "forms": [{"id": text, "fields":
//                 [names a user can type into]}], "links": [{"id": text, "text": text}]}
// The touch kinds act only as a user could: they are refused with {"error": text}, and nothing is
// done, when no screen is presented, the screen is being presented or dismissed, the progress
// overlay takes the touches, or the button (enabled), the form, one of the fields (one a user can
// type into) or the link is not there. Otherwise they reply {"delivered": true}; what the touch
// leads to (a page load, a dismissal) happens afterwards on the main loop.
//
// The socket server is SystemEventServer (SystemEventServer.h); the touches are UserActions.h.

constexpr const char* kSystemEventSocketName = "halvane.sock";
constexpr double kFetchWaitSeconds = 30;

// Hands one request to the application's delegate (main thread only) and calls `reply` once, on
// the main thread: at once, or for remote-fetch when the completion handler has been called (a
// second call of the handler is reported on the console and ignored) or the wait has passed.
void deliverSystemEvent(const nlohmann::json& request,
                        std::function<void(const nlohmann::json& reply)> reply);
