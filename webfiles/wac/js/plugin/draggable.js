// Lets a floating box be moved with the pointer by one of its parts (its
// title bar): $(box).draggableBy(".title").
"use strict";

(function ($) {
    $.fn.draggableBy = function (handle) {
        return this.each(function () {
            var box = $(this);
            box.find(handle).addClass("wac_drag_handle").on("pointerdown", function (ev) {
                if (ev.button !== 0 || $(ev.target).is("button")) return;
                var start = box.offset(), sx = ev.clientX, sy = ev.clientY;
                var left = start.left - $(window).scrollLeft(), top = start.top - $(window).scrollTop();
                ev.preventDefault();
                $(document).on("pointermove.wacdrag", function (m) {
                    $.wacUi.place(box, left + m.clientX - sx, top + m.clientY - sy);
                }).on("pointerup.wacdrag pointercancel.wacdrag", function () {
                    $(document).off(".wacdrag");
                });
            });
        });
    };
})(jQuery);
