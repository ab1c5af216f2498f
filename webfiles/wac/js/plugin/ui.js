// The console's little boxes on jQuery: a box that floats over the page
// (forwarding, message), kept inside the window and closed with its
// button or Escape, and the placing of any floating element at a point.
"use strict";

(function ($) {
    $.wacUi = {};

    // Moves a fixed element to the point, kept inside the window.
    $.wacUi.place = function (el, x, y) {
        var $el = $(el);
        var w = $el.outerWidth(), h = $el.outerHeight();
        var maxX = Math.max(0, $(window).width() - w - 4), maxY = Math.max(0, $(window).height() - h - 4);
        $el.css({ left: Math.max(4, Math.min(x, maxX)) + "px", top: Math.max(4, Math.min(y, maxY)) + "px" });
    };

    // A box with a title bar (it can be moved by it) and a close button;
    // at most one at a time. The content is a node built by the caller.
    $.wacUi.box = function (title, content, x, y) {
        $.wacUi.closeBox();
        var box = $('<div class="wac_box_float" role="dialog"></div>');
        var bar = $('<div class="wac_box_title"></div>');
        bar.append($("<span></span>").text(title));
        var close = $('<button type="button" class="wac_box_close"></button>').text("\u00d7");
        close.attr("title", wac.text("close")).attr("aria-label", wac.text("close"));
        close.on("click", $.wacUi.closeBox);
        bar.append(close);
        box.append(bar).append($('<div class="wac_box_body"></div>').append(content));
        $("body").append(box);
        $.wacUi.place(box, x, y);
        if ($.fn.draggableBy) box.draggableBy(".wac_box_title");
        var first = box.find("input, textarea, button").not(".wac_box_close").first();
        (first.length ? first : close).trigger("focus");
        return box;
    };

    $.wacUi.closeBox = function () { $(".wac_box_float").remove(); };

    $(document).on("keydown", function (ev) {
        if (ev.key === "Escape") $.wacUi.closeBox();
    });
})(jQuery);
