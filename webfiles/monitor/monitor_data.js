// monitor/monitor_data.js
// What the console knows now, for every script that acts on it: the
// extensions of the last answer by number, the user's own account, domain
// and cell phone, the domain's feature codes the menu dials, and the page's
// texts. The answers replace it whole; nothing here is edited by hand.
var MonitorData = (function () {
    var byAccount = {}, texts = {};

    function init() {
        texts = monitor_texts();
        return texts;
    }

    // list: the extensions of one answer (MonitorExtensions.from_answer).
    function update(list) {
        var next = {};
        for (var i = 0; i < list.length; i++) next[list[i].account] = list[i];
        byAccount = next;
    }

    return {
        init: init,
        update: update,
        get: function (account) { return byAccount[account] || null; },
        me: function () { return texts.user || ""; },
        domain: function () { return texts.domain || ""; },
        cellPhone: function () { return texts.cell || ""; },
        code: function (name) { return texts["code_" + name] || ""; },
        texts: function () { return texts; },
        text: function (key) { return texts[key] || key; },
        // The user's own calls in the last answer.
        myCalls: function () { var me = byAccount[texts.user]; return me ? me.calls : []; }
    };
})();
