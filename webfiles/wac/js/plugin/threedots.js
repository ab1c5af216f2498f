// Texts cut with "..." by the style show in full as the element's title
// when the pointer rests on them: $(container).threeDots(".name").
"use strict";

(function ($) {
    $.fn.threeDots = function (selector) {
        return this.on("mouseenter focusin", selector, function () {
            var cut = this.scrollWidth > this.clientWidth;
            if (cut) this.title = this.textContent;
            else this.removeAttribute("title");
        });
    };
})(jQuery);
