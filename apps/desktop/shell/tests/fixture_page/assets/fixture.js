// The shell tests' page: it shows whether the bridge is there, and marks one element as the
// window's drag region.
const root = document.getElementById("root");
root.textContent = globalThis.__TALLOWBEE_BRIDGE__ ? "bridge ready" : "no bridge";
const bar = document.createElement("header");
bar.id = "title-bar";
bar.setAttribute("data-tallowbee-drag-region", "true");
bar.textContent = "Tallowbee";
document.body.prepend(bar);
globalThis.fixtureLoaded = true;
