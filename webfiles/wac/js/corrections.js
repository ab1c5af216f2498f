// Small corrections for older browsers, before the console's own scripts
// run: what they use of the DOM that not every browser has.
"use strict";

(function () {
    var p = window.Element && Element.prototype;
    if (!p) return;
    if (!p.matches)
        p.matches = p.msMatchesSelector || p.webkitMatchesSelector;
    if (!p.closest)
        p.closest = function (selector) {
            for (var e = this; e && e.nodeType === 1; e = e.parentElement)
                if (e.matches(selector)) return e;
            return null;
        };
    if (window.NodeList && !NodeList.prototype.forEach)
        NodeList.prototype.forEach = Array.prototype.forEach;
    // A selector built from received text (an account name) must not break
    // the selector.
    if (!window.CSS) window.CSS = {};
    if (!window.CSS.escape)
        window.CSS.escape = function (s) {
            return String(s).replace(/[^a-zA-Z0-9_\u00a0-\uffff-]/g, function (c) { return "\\" + c; });
        };
})();
