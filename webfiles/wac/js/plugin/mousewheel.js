// The wheel in lines, whatever unit the browser reports it in (pixels,
// lines or pages): $(el).wheelLines(function (event, lines) {...}).
"use strict";

(function ($) {
    $.fn.wheelLines = function (fn) {
        return this.on("wheel", function (ev) {
            var e = ev.originalEvent;
            var d = e.deltaY || 0;
            if (e.deltaMode === 0) d = d / 40;          // pixels
            else if (e.deltaMode === 2) d = d * 10;     // pages
            if (d) fn.call(this, ev, d > 0 ? Math.max(1, Math.round(d)) : Math.min(-1, Math.round(d)));
        });
    };
})(jQuery);
