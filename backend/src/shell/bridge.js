// window.__shell: the page's one way to the backend and to its window. Every shell
// backend injects this script into the page before the page's own scripts run, wrapped
// in a function that supplies:
//
//   transport.send(text)         hands one call (JSON text) to the native side
//   transport.onMessage(handler) handler(messages) gets each batch of replies and events
//   windowLabel                  the label of the window the page lives in
//   operations                   [{name, method, params}]: the page methods of the shell's
//                                operation table (operations.cpp), e.g.
//                                {name: "window:set_size", method: "setSize",
//                                 params: ["width", "height"]}
//
// The native side answers every call with {reply, ok, value|error} and pushes events as
// {event, payload}; both arrive in the order they were sent.

"use strict";

// Reply ids carry a per-load token, so a reply meant for a page that has since been
// reloaded settles nothing.
const token = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join("");
let lastId = 0;
const pending = new Map();
const listeners = new Map(); // event name -> Set of handlers

function call(kind, name, args) {
  return new Promise((resolve, reject) => {
    const id = `${token}:${++lastId}`;
    pending.set(id, { resolve, reject });
    try {
      transport.send(JSON.stringify({ id, kind, name, args: args ?? {} }));
    } catch (error) {
      pending.delete(id);
      reject(String(error?.message ?? error));
    }
  });
}

function deliverEvent(name, payload) {
  for (const handler of [...(listeners.get(name) ?? [])]) {
    try {
      handler(payload);
    } catch (error) {
      // One failing handler must not keep the others from their event.
      setTimeout(() => {
        throw error;
      });
    }
  }
}

transport.onMessage((messages) => {
  for (const message of messages) {
    if (typeof message.reply === "string") {
      const waiting = pending.get(message.reply);
      if (!waiting) continue;
      pending.delete(message.reply);
      if (message.ok) waiting.resolve(message.value);
      else waiting.reject(message.error);
    } else if (typeof message.event === "string") {
      deliverEvent(message.event, message.payload);
    }
  }
});

const request = (operation, args) => call("op", operation, args);

async function listen(event, handler) {
  // Registered before the round trip, so no event sent meanwhile is missed.
  const entry = (payload) => handler(payload);
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(entry);
  try {
    await request("event:listen", { event });
  } catch (error) {
    listeners.get(event).delete(entry);
    throw error;
  }
  return () => {
    listeners.get(event)?.delete(entry);
    request("event:unlisten", { event }).catch(() => {});
  };
}

// The methods of one area's operations ("window", "opener", "event"): each sends its
// positional arguments as the named arguments of its operation.
function methodsOf(area) {
  const methods = {};
  for (const { name, method, params } of operations) {
    if (!name.startsWith(`${area}:`)) continue;
    methods[method] = (...values) =>
      request(name, Object.fromEntries(params.map((param, index) => [param, values[index]])));
  }
  return methods;
}

// Changes to the window itself are offered too; the launcher window's permissions refuse them.
const currentWindow = Object.freeze({ label: windowLabel, ...methodsOf("window") });
const opener = Object.freeze(methodsOf("opener"));
const { emit } = methodsOf("event");

Object.defineProperty(window, "__shell", {
  value: Object.freeze({
    invoke: (cmd, args = {}) => call("command", cmd, args),
    listen,
    emit,
    currentWindow: () => currentWindow,
    openUrl: opener.openUrl,
    opener,
    // Any shell operation by name ("area:operation"); the operation table decides.
    request,
  }),
  enumerable: false,
  writable: false,
  configurable: false,
});

// The drag strip: a primary-button press on an element marked data-shell-drag-region
// (but not on a control inside it) moves the frameless window.
document.addEventListener(
  "mousedown",
  (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest("[data-shell-drag-region]");
    if (!region) return;
    const control = event.target.closest("button, a, input, select, textarea, [contenteditable]");
    if (control && region.contains(control)) return;
    event.preventDefault();
    currentWindow.startDragging().catch(() => {});
  },
  true,
);
