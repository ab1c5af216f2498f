// A context menu on jQuery: $(container).contextMenu(selector, items),
// where items(element) gives the entries for the element the menu opens on:
// [{key, text, action, disabled}]. Opens on the right mouse button and on
// the keyboard's menu key (both send "contextmenu"); arrows move, Enter
// chooses, Escape or a click elsewhere closes.
"use strict";

(function ($) {
    function close() {
        var open = $(".wac_ctx");
        var from = open.data("from");
        open.remove();
        $(document).off(".wacctx");
        return from;
    }

    function move(menu, step) {
        var items = menu.find("li:not(.wac_ctx_off)");
        if (!items.length) return;
        var i = items.index(document.activeElement);
        items.eq((i + step + items.length) % items.length).trigger("focus");
    }

    $.fn.contextMenu = function (selector, items) {
        return this.on("contextmenu", selector, function (ev) {
            var target = this;
            var entries = items(target) || [];
            if (!entries.length) return;
            ev.preventDefault();
            close();
            var menu = $('<ul class="wac_ctx" role="menu"></ul>').data("from", target);
            entries.forEach(function (e) {
                var li = $('<li role="menuitem" tabindex="-1"></li>').text(e.text).attr("data-k", e.key);
                if (e.disabled) li.addClass("wac_ctx_off").attr("aria-disabled", "true");
                else
                    li.on("click", function () {
                        close();
                        e.action(target);
                    });
                menu.append(li);
            });
            $("body").append(menu);
            // From the keyboard the event has no pointer position.
            var x = ev.clientX, y = ev.clientY;
            if (!x && !y) {
                var r = target.getBoundingClientRect();
                x = r.left + 8;
                y = r.bottom;
            }
            $.wacUi.place(menu, x, y);
            move(menu, 1);
            $(document).on("mousedown.wacctx", function (d) {
                if (!$(d.target).closest(".wac_ctx").length) close();
            }).on("keydown.wacctx", function (k) {
                if (k.key === "Escape") {
                    var from = close();
                    if (from) from.focus();
                } else if (k.key === "ArrowDown") {
                    k.preventDefault();
                    move(menu, 1);
                } else if (k.key === "ArrowUp") {
                    k.preventDefault();
                    move(menu, -1);
                } else if (k.key === "Enter" || k.key === " ") {
                    k.preventDefault();
                    $(document.activeElement).filter(".wac_ctx li").trigger("click");
                }
            });
            $(window).one("blur.wacctx resize.wacctx", close);
        });
    };
})(jQuery);
