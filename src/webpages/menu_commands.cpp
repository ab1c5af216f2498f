// The main menu and sub-menu commands (header1, header2 and their _v4
// forms), with the generated entries of the sub-menu.
#include <set>

#include "config/lookup.h"
#include "config/table.h"
#include "core/file.h"
#include "core/text.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "webpages/page_commands.h"
#include "core/html_text.h"
#include "webpages/page_conditions.h"
#include "webpages/translation.h"
#include "webpages/value_references.h"

namespace {

// The pstngw generator adds nothing when this file is missing or empty.
const char application_file[] = "zintrax-external-application.txt";

struct menu_state {
    bool previous_selected = false;
};

// Splits "name/condition"; false when the condition is named and does not hold.
bool entry_shown(http_request& request, const str& entry, str& name) {
    // In "calls/admin" the part before the slash becomes the name and "admin" the condition. The
    // name is filled in even when the condition then fails.
    int slash = entry.find("/");
    if (slash < 0) {
        name = entry;
        return true;
    }
    name = entry.left(slash);
    str condition = entry.substr(slash + 1);
    // A slash with nothing after it, as in "calls/", sets no condition, so the entry is shown.
    return condition.empty() || is_page_condition_true(request, condition);
}

// The lookup goes to the map itself, so a variable that was never set matches no entry, not even
// one with an empty name.
bool is_selected(http_session& s, const str& variable, const str& name) {
    auto it = s.variables.find(variable);
    return it != s.variables.end() && it->second == name;
}

void write_tab(str& out, const char* prefix, bool selected, bool previous, const str& link, const str& text) {
    // The picture left of a tab depends on both neighbours: 1 when this tab is selected and the
    // one before is not, 2 when it is the other way round, 0 when both are alike. The right end of
    // the last tab is left to the caller.
    int edge = selected && !previous ? 1 : (previous && !selected ? 2 : 0);
    out += str::format(
        "<td><img src=\"img/%s_sel%d.gif\"></td><td background=\"img/%s_slice%d.gif\"><a href=\"%s\"><span "
        "class=\"%s\"><nobr>%s</nobr></span></a></td>",
        str(prefix), edge, str(prefix), selected ? 2 : 1, link,
        str::format("%s%d", str(prefix[0] == 'm' ? "menuText" : "submenuText"), selected ? 2 : 1), text);
}

void write_tab_v4(str& out, bool selected, const str& link, const str& text) {
    int dot = link.find(".");
    // The picture is named after the link up to its dot: "calls.htm" gives img/calls.gif, or
    // img/sel_calls.gif when selected.
    str image = dot < 0 ? link : link.left(dot);
    const char* sel = selected ? "sel_" : "";
    str gap(' ', 30);
    out += str::format("<td class=\"%stab_menu_start\"><img border=\"0\" src=\"img/%s%s.gif\" valign=\"bottom\" /></td>",
                       str(sel), str(sel), image);
    out += gap;
    out += str::format("<td class=\"%stab_menu_middle\"><a class=\"top_nav\" href=\"%s\"><nobr>%s</nobr></a></td>",
                       str(sel), link, text);
    out += gap;
    out += str::format("<td class=\"%stab_menu_end\"><img src=\"img/%stab_end.gif\" /></td>", str(sel), str(sel));
}

// Word 1 of the command names the session variable that holds the selected entry; from word 2 on,
// entries and links alternate.
void main_menu(http_request& request, http_session& s, const str& command, bool v4) {
    str variable = command.word(1, ' ');
    bool previous = false;
    str& out = request.body;
    // Bounded by the words of the command: every pass takes two of them.
    for (int w = 2;; w += 2) {
        str entry = command.word(w, ' '), link = command.word(w + 1, ' ');
        str name;
        if (!entry_shown(request, entry, name)) {
            if (entry.empty() && link.empty()) break;
            // A hidden entry leaves the previous flag alone, so the next tab draws its edge
            // against the last tab that was really written.
            continue;
        }
        // Words past the end read as empty, which ends the menu; an entry without a link ends it
        // too.
        if (name.empty() || link.empty()) break;
        bool selected = is_selected(s, variable, name);
        str text = translate_for_session(request, str("menu"), name);
        if (v4) {
            if (text.empty()) text = name;
            write_tab_v4(out, selected, link, text);
        } else {
            write_tab(out, "main", selected, previous, link, text);
        }
        previous = selected;
    }
    // Tabs draw their left edge only, so a selected last tab still needs its closing picture.
    if (!v4 && previous) out += "<td><img src=\"img/main_sel2.gif\"></td>";
}

// Both callers check that the number is above 0 before they read settings with it.
int account_of_page(http_session& s) { return s.get_variable(str("id")).to_int(); }

// Generated entries go to the end of the working list, as text.
int word_count(const str& list) {
    int n = 0;
    // A word starts at a non-blank character that is first or follows a blank, so " #70 acd.htm"
    // counts 2 in spite of its leading blank.
    for (int i = 0; i < list.length(); i++)
        if (list.at(i) != ' ' && (i == 0 || list.at(i - 1) == ' ')) n++;
    return n;
}

// The generated entries of one sub-menu; pstngw_entry is the ordinal (from
// 0 over the pairs taken) of the one entry drawn with a target window.
void run_generator(http_session& s, const str& generator, const str& link, bool v4, str& list, int taken,
                   int& pstngw_entry, str& pstngw_target) {
    if (generator == "acds") {
        int account = account_of_page(s);
        if (account <= 0 || !is_extension(account)) return;
        // The leading "#" makes sub_menu take the name as literal text. With "70 71" in the
        // setting and the link "acd.htm", the list grows by " #70 acd.htm?sq=70 #71
        // acd.htm?sq=71".
        for (const str& n : split_to_set(get_extension_setting(account, str("showacd")), ' '))
            list += str::format(" #%s %s?sq=%s", n, link, n);
    } else if (generator == "wac" && v4) {
        int account = account_of_page(s);
        if (account > 0 && get_extension_setting(account, str("show_wac")) == "true")
            list += str::format(" #WAC %s", link);
    } else if (generator == "pstngw" && v4) {
        if (!file_not_empty(str(application_file))) return;
        str text = read_file(str(application_file), true);
        str vendor, address, target("_blank");
        while (!text.empty()) {
            str line = text.get_line();
            // Lines are a key and a value; a later line with the same key wins, and other keys are
            // ignored. Taking one word as the value keeps the appended entry at two words, as the
            // pair counting requires.
            str key = line.word(0, ' ').trim(str(" \t\r\n")), value = line.word(1, ' ');
            if (key == "vendor") vendor = value;
            else if (key == "url") address = value;
            else if (key == "target") target = value;
        }
        if (vendor.empty() || address.empty()) return;
        // This must be worked out before the append. In "a l1 $pstngw l2 b l3" two pairs are taken
        // when the generator runs and one is left, so the new entry gets ordinal 2 + 1 = 3, after
        // a (0), the generator (1) and b (2).
        pstngw_entry = taken + word_count(list) / 2;
        list += str::format(" #%s %s", vendor, address);
        pstngw_target = target;
    }
}

// Works through a list that may grow while it is read: a "$" entry is replaced by pairs at the end
// of the list, which later passes draw like the template's own. Generated entries therefore follow
// all template entries, wherever the "$" entry stood.
void sub_menu(http_request& request, http_session& s, const str& command, bool v4) {
    str variable = command.word(1, ' ');
    int domain = s.get_variable(str("domain")).to_int();
    int queue = s.get_variable(str("queue")).to_int();
    str list = command.rest_from_word(2, ' ');
    str pstngw_target;
    // Ordinals start at 0, so -1 matches no entry until the pstngw generator has run.
    int pstngw_entry = -1, taken = 0;
    bool previous = false;
    str& out = request.body;
    // Each pass consumes two words; the generators append a bounded number.
    for (int guard = 0; guard < 100000 && !list.empty(); guard++) {
        str entry = list.word(0, ' '), link = list.word(1, ' ');
        if (entry.empty() || link.empty()) break;
        list = list.rest_from_word(2, ' ');
        // Counted before hidden and "$" entries are skipped, because the ordinal from
        // run_generator counts those pairs as well.
        int ordinal = taken++;
        str name;
        if (!entry_shown(request, entry, name)) continue;
        if (name.left(1) == "$") {
            run_generator(s, name.substr(1), link, v4, list, taken, pstngw_entry, pstngw_target);
            continue;
        }
        str text;
        bool selected;
        if (name.left(1) == "#") {
            text = name.substr(1);
            str current = s.get_variable(variable);
            // A literal entry is marked when the menu variable is empty and its text resolves,
            // within the domain, to the page's queue. Without a queue none is marked.
            selected = current.empty() && queue != 0 && queue == find_user(domain, text, false);
        } else {
            text = translate_for_session(request, str("menu"), name);
            if (text.empty()) text = name;
            selected = is_selected(s, variable, name);
        }
        if (v4) {
            if (ordinal == pstngw_entry)
                out += str::format(
                    "<a class=\"subnav\" href=\"%s\" target=\"%s\"><img src=\"%s\" height=\"8\" width=\"7\" />%s</a>",
                    link, pstngw_target, str("img/pointer.png"), text);
            else
                out += str::format("<a class=\"subnav\" href=\"%s\"><img src=\"%s\" height=\"8\" width=\"7\" />%s</a>",
                                   link, str("img/pointer.png"), text);
        } else {
            write_tab(out, "sub", selected, previous, link, text);
            previous = selected;
        }
    }
    if (!v4 && previous) out += "<td><img src=\"img/sub_sel2.gif\"></td>";
}

}  // namespace

// Returns 0 when the name was one of the four menu commands and its markup was appended to the
// body, or -1 with nothing written.
int run_menu_command(http_request& request, http_session& session, const str& command, std::string_view name) {
    if (name == "header1") main_menu(request, session, command, false);
    else if (name == "header1_v4") main_menu(request, session, command, true);
    else if (name == "header2") sub_menu(request, session, command, false);
    else if (name == "header2_v4") sub_menu(request, session, command, true);
    else return -1;
    return 0;
}
