// monitor/monitor_main.js
// Starts the console: the extensions' state first at once ("pacusers"),
// then a held poll for their changes ("paccalls"). The calls of the domain
// ("call_list"), the queues and the conferences are asked for again after
// each change and every few seconds: the call-state version that would hold
// "call_list" moves only when a phone watches an account, and no poll
// announces queues or rooms. An empty token gets the calls list at once.
// The menu of an extension, the search of the grid and the address book
// start with it (monitor_menu.js, monitor_extn_db_scripts.js,
// monitor_addressbook.js).
var monitor = { answers: 0 };

function monitor_users(doc) {
    var list = MonitorExtensions.from_answer(doc);
    if (!list) return 5000;   // an empty answer: the session holds its share of polls
    monitor.answers++;
    MonitorData.update(list);
    MonitorGrid.apply(list);
    MonitorExtnDb.update();
    document.getElementById("monitor_status").hidden = true;
    return 0;
}

function monitor_start() {
    var texts = MonitorData.init();
    MonitorAcd.init(texts);
    MonitorLayout.init(texts.user || "");
    MonitorMenu.init();
    MonitorExtnDb.init();
    MonitorAddressBook.init();
    var queues = new MonitorServer.Channel(function () { return "ajax.htm?action=pacqueue"; },
        function (doc) { MonitorAcd.apply(doc); return 2000; });
    var confs = new MonitorServer.Channel(function () { return "ajax.htm?action=pacconf"; },
        function (doc) { MonitorConf.apply(doc); return 5000; });
    var changes = new MonitorServer.Channel(function () { return "ajax.htm?action=paccalls"; },
        function (doc) {
            var pause = monitor_users(doc);
            // Refused for now (polls of a page left behind still held):
            // the state at once, so that the grid keeps up until then.
            if (pause) MonitorServer.get("ajax.htm?action=pacusers", monitor_users, function () {});
            queues.now();
            calls.now();
            return pause;
        });
    var calls = new MonitorServer.Channel(function () { return "ajax.htm?action=call_list&domain=true&token="; },
        function (doc) { MonitorCalls.apply(doc); return 5000; });
    MonitorServer.get("ajax.htm?action=pacusers", function (doc) {
        monitor_users(doc);
        changes.now();
    }, function () { changes.now(); });
    calls.now();
    queues.now();
    confs.now();
    setInterval(MonitorCalls.tick, 1000);
}

document.addEventListener("DOMContentLoaded", monitor_start);
