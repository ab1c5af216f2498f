// The web attendant console: the shared helpers of its scripts. ajax.js
// keeps the one long poll to the exchange, data.js keeps what the answers
// said, display.js draws the attendant's calls, extensions.js the grid of
// extensions, csta.js sends the call-control requests, dragdrop.js lets a
// call be dropped onto an extension; framework.js ties the plug-ins of
// plugin/ (context menu, notices, boxes, scrolling) to the page and
// follows the attendant's queues.
"use strict";

var wac = {
    renderers: [],
    me: "",              // the attendant's extension (account name)
    transferFrom: ""     // the call picked for a transfer, or ""
};

// A text of the page's dictionary block (the hidden "wac_texts" list).
wac.text = function (key) {
    var e = document.querySelector('#wac_texts [data-k="' + key + '"]');
    return e ? e.textContent : key;
};

// A new element with a class and a text; received text only ever goes in
// as text, never as markup.
wac.el = function (tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
};

// The text of a direct child element, or "".
wac.child = function (node, name) {
    for (var c = node ? node.firstElementChild : null; c; c = c.nextElementSibling)
        if (c.nodeName === name) return c.textContent;
    return "";
};

wac.children = function (node, name) {
    var list = [];
    for (var c = node ? node.firstElementChild : null; c; c = c.nextElementSibling)
        if (c.nodeName === name) list.push(c);
    return list;
};

wac.clear = function (e) {
    while (e.firstChild) e.removeChild(e.firstChild);
};

// Called after every answer, once all of it is taken in.
wac.onState = function (fn) { wac.renderers.push(fn); };

wac.render = function () {
    for (var i = 0; i < wac.renderers.length; i++) {
        // One part that fails to show must not stop the others nor the
        // polling.
        try {
            wac.renderers[i]();
        } catch (e) {
            console.error(e);
        }
    }
};

// One of the domain's codes the page was given ("code_park",
// "code_retrieve", "mb_prefix"), or "".
wac.code = function (name) {
    var e = document.getElementById("wac_" + name);
    return e ? e.textContent.trim() : "";
};

// A short message under the title (the result of a button).
wac.say = function (text) {
    var m = document.getElementById("wac_msg");
    if (m) m.textContent = text || "";
};

wac.notice = function (text) {
    var n = document.getElementById("wac_notice");
    if (!n) return;
    wac.clear(n);
    if (text) n.appendChild(document.createTextNode(text));
    n.hidden = !text;
};
