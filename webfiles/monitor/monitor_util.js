// monitor/monitor_util.js
// What the console's scripts share: reading the exchange's XML answers,
// putting received text into the page (only ever as text nodes, so a name
// holding markup stays a name), escaping text for the requests the console
// sends, and the durations it shows.

// Text of the first child element of that name, or "".
function monitor_text(parent, name) {
    if (!parent) return "";
    for (var c = parent.firstElementChild; c; c = c.nextElementSibling)
        if (c.tagName === name) return c.textContent;
    return "";
}

function monitor_children(parent, name) {
    var out = [];
    if (!parent) return out;
    for (var c = parent.firstElementChild; c; c = c.nextElementSibling)
        if (c.tagName === name) out.push(c);
    return out;
}

// An element holding text only: received names never go through markup.
function monitor_el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.appendChild(document.createTextNode(String(text)));
    return e;
}

function monitor_set_text(e, text) {
    text = String(text);
    if (e.textContent !== text) e.textContent = text;
}

// A button with a text label and what a click does.
function monitor_button(cls, label, action) {
    var b = monitor_el("button", cls, label);
    b.type = "button";
    b.addEventListener("click", action);
    return b;
}

// Text for the body of a request the console writes itself.
function monitor_xml_text(s) {
    return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
        .replace(/"/g, "&quot;").replace(/'/g, "&apos;");
}

// Milliseconds as m:ss, or h:mm:ss from an hour on.
function monitor_duration(ms) {
    var s = Math.max(0, Math.floor(ms / 1000));
    var h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60;
    s = s % 60;
    return (h ? h + ":" + (m < 10 ? "0" : "") : "") + m + ":" + (s < 10 ? "0" : "") + s;
}

// The page's texts in the user's language, from the hidden element that
// carries them as data attributes.
function monitor_texts() {
    var t = {}, el = document.getElementById("monitor_texts");
    if (el) for (var k in el.dataset) t[k] = el.dataset[k];
    return t;
}
