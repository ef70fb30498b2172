/*
 * Builds the JavaScript text that gives a page its bridge to the native side. The script calls the
 * core function with one transport's glue function as argument; the core hands that glue its
 * delivery function and gets the sending one back. Calls made through invoke then settle a
 * promise, while channel messages return through delivery to the receiver registered under their
 * number. A page that already has the bridge keeps it, because the core returns before it
 * connects.
 */
#include "tallowbee/shell/page_script.h"

namespace tallowbee::shell {
namespace {

// Called with the transport's connect function, which takes the delivery function and answers
// the sending one: send(command, args) -> Promise of the answer.
constexpr std::string_view kCore = R"JS((function (connect) {
  "use strict";
  if (globalThis.__TALLOWBEE_BRIDGE__ !== undefined) return;
  const receivers = new Map();
  let nextChannel = 1;
  const deliver = (batch) => {
    for (const [id, index, message] of batch) {
      const receive = receivers.get(id);
      if (receive !== undefined) receive(index, message);
    }
  };
  const send = connect(deliver);
  const bridge = Object.freeze({
    invoke(command, args) {
      return send(String(command), args === undefined ? {} : args);
    },
    openChannel(receive) {
      const id = nextChannel++;
      receivers.set(id, receive);
      return id;
    },
  });
  Object.defineProperty(globalThis, "__TALLOWBEE_BRIDGE__", {
    value: bridge, writable: false, configurable: false, enumerable: false,
  });
  // A press on a marked element itself, not on its descendants, moves the window.
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element)) return;
    if (target.getAttribute("data-tallowbee-drag-region") !== "true") return;
    event.preventDefault();
    bridge.invoke("plugin:window|start_dragging", {}).catch(() => {});
  }, true);
}))JS";

// The answer comes back as JSON text, and its ok field decides whether the promise resolves or
// rejects with value. Delivery is published as a fixed global because this transport gives the
// page no message event of its own to listen to.
constexpr std::string_view kWebKitGlue = R"JS((function (deliver) {
  Object.defineProperty(globalThis, "__TALLOWBEE_DELIVER__", {
    value: deliver, writable: false, configurable: false, enumerable: false,
  });
  const handler = window.webkit.messageHandlers.tallowbee;
  return (command, args) =>
    handler.postMessage(JSON.stringify({ cmd: command, args })).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
}))JS";

// Answers and channel messages share one socket, so each call waits in pending under its own id:
// calls 1 and 2 may be answered as 2, then 1. A channel message is wrapped as a batch of one to
// suit deliver. Sending waits for the open event, and a close rejects the calls still pending.
constexpr std::string_view kLoopbackGlue = R"JS((function (deliver) {
  const pending = new Map();
  let nextId = 1;
  const socket = new WebSocket("ws://" + location.host + "/__tallowbee/ipc");
  const ready = new Promise((resolve, reject) => {
    socket.addEventListener("open", resolve);
    socket.addEventListener("error", () => reject("The connection to Tallowbee failed"));
  });
  socket.addEventListener("message", (event) => {
    const message = JSON.parse(event.data);
    if (message.kind === "channel") {
      deliver([[message.channel, message.index, message.message]]);
      return;
    }
    const call = pending.get(message.id);
    if (call === undefined) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value); else call.reject(message.value);
  });
  socket.addEventListener("close", () => {
    for (const call of pending.values()) call.reject("The connection to Tallowbee closed");
    pending.clear();
  });
  return (command, args) => ready.then(() => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    socket.send(JSON.stringify({ kind: "invoke", id, cmd: command, args }));
  }));
}))JS";

}  // namespace

// Exactly "1" turns this on; "true", "01" and an empty value give false. Null, which getenv
// returns for an unset variable, has to be tested first because a string_view cannot be made from
// it.
bool live_verification_requested(const char* value) {
  return value != nullptr && std::string_view(value) == "1";
}

std::string initialisation_script(Transport transport, bool live_verification) {
  std::string script;
  if (live_verification) (script += kLiveVerificationScript) += '\n';
  script += kCore;
  // The glue goes in as an uncalled function, giving (core)(glue); as the final text, since the
  // core must make its delivery function before the glue can run.
  script += '(';
  script += transport == Transport::webkit ? kWebKitGlue : kLoopbackGlue;
  script += ");\n";
  return script;
}

}  // namespace tallowbee::shell
