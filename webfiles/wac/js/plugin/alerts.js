// The console's notices on jQuery: one line under the title bar, coloured
// by its kind ("error" for a lost connection or an ended session, "info"
// for news), with a close button for what the attendant may dismiss.
//   $.alerts.show(text, kind) -> the element that holds the text
//   $.alerts.clear()
"use strict";

(function ($) {
    var place = function () { return $("#wac_notice"); };

    $.alerts = {
        show: function (text, kind) {
            var box = place();
            kind = kind || "error";
            box.empty().removeClass("wac_alert_error wac_alert_info").addClass("wac_alert wac_alert_" + kind);
            var body = $('<span class="wac_alert_text"></span>').text(text);
            box.append(body);
            if (kind !== "error") {
                var close = $('<button type="button" class="wac_alert_close"></button>').text("\u00d7");
                close.attr("aria-label", wac.text("close")).on("click", $.alerts.clear);
                box.append(close);
            }
            box.prop("hidden", false);
            return body[0];
        },
        clear: function () {
            place().empty().prop("hidden", true).removeClass("wac_alert_error wac_alert_info");
        }
    };

    // The console's notice goes through the plug-in from now on.
    wac.notice = function (text, kind) {
        if (text) return $.alerts.show(text, kind);
        $.alerts.clear();
        return null;
    };
})(jQuery);
