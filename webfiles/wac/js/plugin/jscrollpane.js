// A box that scrolls inside itself: its height follows the window, so the
// rest of the console stays in view with many extensions, and the wheel
// moves it by rows of cells: $(grid).scrollPane().
"use strict";

(function ($) {
    $.fn.scrollPane = function () {
        return this.each(function () {
            var pane = $(this).addClass("wac_scrollpane");
            function fit() {
                var top = pane[0].getBoundingClientRect().top + $(window).scrollTop();
                pane.css("max-height", Math.max(160, $(window).height() - top - 48) + "px");
            }
            fit();
            $(window).on("resize", fit);
            if ($.fn.wheelLines)
                pane.wheelLines(function (ev, lines) {
                    var cell = pane.children(":visible").first();
                    var step = cell.length ? cell.outerHeight(true) : 20;
                    var before = pane.scrollTop();
                    pane.scrollTop(before + lines * step);
                    // At an end the page itself scrolls on.
                    if (pane.scrollTop() !== before) ev.preventDefault();
                });
        });
    };
})(jQuery);
