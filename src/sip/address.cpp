/*
 * Reads and writes a SIP address value: display name, URI, tag and further parameters. Text is
 * stored as given and taken apart only when an accessor needs a part, which is why parse is const
 * and works on cached state. It finds the display name, then the URI, then runs a state machine
 * over the parameters, with the tag kept in a field of its own. print returns the stored text
 * while changed is unset; otherwise it rebuilds the text from the parts and stores it.
 */
#include "sip/address.h"

#include <cstring>
#include <string>

#include "sip/chars.h"

static inline bool is_lws(unsigned b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

// Bounds [a, b) without leading and trailing linear white space.
static void trim_bounds(const char* p, int& a, int& b) {
    while (a < b && is_lws((byte)p[a])) a++;
    while (b > a && is_lws((byte)p[b - 1])) b--;
}

static str piece(const str& text, int a, int b) { return b > a ? text.substr(a, b - a) : str(); }

sip_address::sip_address()
    : name_addr(false), quote_display(true), pending_parse(false), changed(false) {
    uri_.clear();
}

sip_address::sip_address(const str& t)
    : text(t), name_addr(false), quote_display(true), pending_parse(true), changed(false) {}

// There is no text yet, so changed starts set and the first print builds it.
sip_address::sip_address(const sip_uri& u)
    : uri_(u), name_addr(false), quote_display(true), pending_parse(false), changed(true) {}

void sip_address::set(const str& t) {
    text = t;
    pending_parse = true;
    changed = false;
    name_addr = false;
    quote_display = true;
}

void sip_address::clear() {
    text = str();
    display_name_ = str();
    tag_ = str();
    uri_.clear();
    params_.clear();
    pending_parse = false;
    changed = false;
    name_addr = false;
    quote_display = true;
}

// The tag never enters params_. A repeated tag overwrites the earlier one, while other repeated
// names are all kept in order.
void sip_address::add_param_nolock(const str& name, const str& value) const {
    if (name.equals_nocase("tag")) tag_ = value;
    else params_.push_back({name, value});
}

void sip_address::parse() const {
    pending_parse = false;
    if (text.empty()) {
        const_cast<sip_address*>(this)->clear();
        return;
    }
    display_name_ = str();
    tag_ = str();
    params_.clear();

    const char* p = text.data();
    int a = 0, e = text.length();
    trim_bounds(p, a, e);

    // Display name.
    int rest = a;   // start of the rest
    name_addr = false;
    // A quoted name is scanned before any delimiter is looked for, because it may itself contain <
    // or a semicolon. Escapes are resolved here and put back by print_name_addr.
    if (a < e && p[a] == '"') {
        std::string name;
        int i = a + 1;
        bool closed = false;
        while (i < e) {
            byte b = (byte)p[i];
            if (b == '\\' && i + 1 < e) {
                name += p[i + 1];
                i += 2;
                continue;
            }
            if (b == '\\') {  // a lone backslash at the end takes nothing
                i++;
                continue;
            }
            if (b == '"') {
                closed = true;
                i++;
                break;
            }
            name += (char)b;
            i++;
        }
        display_name_ = str(name.data(), (int)name.size());
        name_addr = true;
        // Without a closing quote the URI step starts again at the opening quote; the name
        // collected so far is kept.
        rest = closed ? i : a;
    } else {
        // Without a < there is no display name and the text is a bare URI.
        const void* lt = a < e ? memchr(p + a, '<', (size_t)(e - a)) : nullptr;
        if (lt) {
            int l = (int)((const char*)lt - p);
            int da = a, db = l;
            trim_bounds(p, da, db);
            display_name_ = piece(text, da, db);
            rest = l;
            name_addr = true;
        }
    }
    // Remembered so that a rebuilt address keeps the quotes it came with.
    quote_display = a < e && p[a] == '"';

    // URI and the parameter text.
    int ra = rest, rb = e;
    trim_bounds(p, ra, rb);
    int pa = rb, pb = rb;   // parameter text
    if (ra < rb && p[ra] == '<') {
        const void* gt = memchr(p + ra + 1, '>', rb - ra - 1);
        if (gt) {
            int g = (int)((const char*)gt - p);
            int ua = ra + 1, ub = g;
            trim_bounds(p, ua, ub);
            uri_.set(piece(text, ua, ub));
            // Semicolons inside the brackets belong to the URI: <sip:a@b;lr>;tag=1 gives the URI
            // sip:a@b;lr and the tag 1.
            pa = g + 1;
            pb = rb;
            trim_bounds(p, pa, pb);
            if (pa < pb && p[pa] == ';') {
                pa++;
                while (pa < pb && p[pa] == ' ') pa++;
            }
        } else {
            // With no closing bracket everything after < is the URI, and pa == pb leaves no
            // parameters to read.
            uri_.set(piece(text, ra + 1, rb));
        }
    } else {
        // Without brackets the first semicolon ends the URI, so in sip:a@b;tag=1 the tag belongs
        // to the address. The search starts one byte in, which keeps the URI from being empty.
        const void* semi = ra + 1 < rb ? memchr(p + ra + 1, ';', rb - ra - 1) : nullptr;
        if (semi) {
            int s = (int)((const char*)semi - p);
            int ua = ra, ub = s;
            trim_bounds(p, ua, ub);
            uri_.set(piece(text, ua, ub));
            pa = s + 1;
            pb = rb;
            trim_bounds(p, pa, pb);
            if (pa < pb && p[pa] == ';') pa++;
        } else {
            uri_.set(piece(text, ra, rb));
        }
    }

    // Parameters, byte by byte.
    int state = 0;
    // States: 0 before a name, 1 in a name, 2 after a name, 3 after the equals sign, 4 in a plain
    // value, 5 in a quoted value, 6 after a backslash, 7 skipping to the next semicolon. "expires
    // = 60;lr" runs 1, 2, 3, 4, stores expires as 60 at the semicolon, returns to 0 and ends in 1.
    int ns = 0, ne = 0, vs = 0, qs = 0;
    str name;
    std::string quoted;
    for (int i = pa; i < pb; i++) {
        byte b = (byte)p[i];
        bool tok = token_chars.contains(b);
        switch (state) {
        case 0:
            if (tok) {
                ns = i;
                state = 1;
            }
            break;
        case 1:
            if (tok) break;
            ne = i;
            name = piece(text, ns, ne);
            if (b == '=') state = 3;
            else if (b == ';') {
                add_param_nolock(name, str());
                state = 0;
            } else state = 2;
            break;
        case 2:
            if (b == '=') state = 3;
            else if (b == ';') {
                add_param_nolock(name, str());
                state = 0;
            }
            break;
        case 3:
            if (is_lws(b)) break;
            if (b == '"') {
                qs = i;
                quoted.clear();
                state = 5;
            } else {
                vs = i;
                state = 4;
            }
            break;
        case 4:
            // The byte that opened the value belongs to it even when it is
            // no token byte; the value ends at the next non-token byte.
            if (tok) break;
            add_param_nolock(name, piece(text, vs, i));
            // Anything between a value and the next semicolon is dropped: "expires=60 junk;lr"
            // still gives 60 and then lr.
            state = b == ';' ? 0 : 7;
            break;
        case 5:
            if (b == '"') {
                add_param_nolock(name, str(quoted.data(), (int)quoted.size()));
                state = 7;
            } else if (b == '\\') {
                state = 6;
            } else {
                quoted += (char)b;
            }
            break;
        case 6:
            // Taken literally, so an escaped quote does not end the value.
            quoted += (char)b;
            state = 5;
            break;
        case 7:
            if (b == ';') state = 0;
            break;
        }
    }
    // The last parameter has no semicolon to close it and is stored here. States 0 and 7 have
    // nothing pending.
    switch (state) {
    case 1:
        add_param_nolock(piece(text, ns, pb), str());
        break;
    case 2:
    case 3:
        add_param_nolock(name, str());
        break;
    case 4:
        add_param_nolock(name, piece(text, vs, pb));
        break;
    case 5:
        // A value whose quote never closes is kept raw, from the opening quote on and with its
        // backslashes.
        add_param_nolock(name, piece(text, qs, pb));
        break;
    case 6:
        add_param_nolock(name, str(quoted.data(), (int)quoted.size()));
        break;
    default:
        break;
    }
}

sip_uri& sip_address::uri() {
    parse_if_needed();
    return uri_;
}

const sip_uri& sip_address::uri() const {
    parse_if_needed();
    return uri_;
}

void sip_address::set_uri(const sip_uri& u) {
    touch();
    uri_ = u;
}

const str& sip_address::display_name() const {
    parse_if_needed();
    return display_name_;
}

void sip_address::set_display_name(const str& v) {
    touch();
    display_name_ = v;
}

const str& sip_address::tag() const {
    parse_if_needed();
    return tag_;
}

void sip_address::set_tag(const str& v) {
    touch();
    tag_ = v;
}

// The URI alone decides; an address with only a display name counts as empty.
bool sip_address::is_empty() const {
    parse_if_needed();
    return uri_.print().empty();
}

// A missing parameter and one without a value both give an empty string. The tag is not found
// here, as it is not stored in params_.
str sip_address::get_param(const str& name) const {
    parse_if_needed();
    int i = find_param_index(params_, name);
    return i < 0 ? str() : params_[i].value;
}

void sip_address::set_param(const str& name, const str& value) {
    parse_if_needed();
    if (name.equals_nocase("tag")) {
        tag_ = value;
        return;
    }
    int i = find_param_index(params_, name);
    if (i >= 0) params_[i].value = value;
    else params_.push_back({name, value});
}

// Appends without looking for the name, so unlike set_param it can create duplicates.
void sip_address::add_param(const str& name, const str& value) {
    parse_if_needed();
    add_param_nolock(name, value);
}

const sip_params& sip_address::params() const {
    parse_if_needed();
    return params_;
}

// ";tag=..." and the other parameters, values quoted unless they are tokens.
str sip_address::print_params() const {
    str out;
    // The tag comes first wherever it stood in the parsed text, and is written unquoted.
    if (!tag_.empty()) {
        out += ";tag=";
        out += tag_;
    }
    for (const auto& prm : params_) {
        out += ';';
        out += prm.name;
        // An empty value prints as the bare name, so a parameter read as x="" comes out as ;x.
        if (!prm.value.empty()) {
            out += '=';
            out += is_token(prm.value) ? prm.value : quote_string(prm.value);
        }
    }
    return out;
}

str sip_address::print_name_addr() const {
    parse_if_needed();
    str out;
    if (!display_name_.empty()) {
        const char* p = display_name_.data();
        int n = display_name_.length();
        // A quote or backslash in the name forces quoting even if the original had none, since
        // parse could not read the name back otherwise.
        bool quote = quote_display || memchr(p, '"', n) || memchr(p, '\\', n);
        if (quote) {
            std::string q;
            q.reserve(n + 4);
            q += '"';
            for (int i = 0; i < n; i++) {
                char c = p[i];
                // The name A "B" is written as "A \"B\"", which parse turns back into the same
                // name.
                if (c == '"' || c == '\\') q += '\\';
                q += c;
            }
            q += '"';
            out += line_safe(str(q.data(), (int)q.size()));
        } else {
            out += line_safe(display_name_);
        }
        out += ' ';
    }
    out += '<';
    out += uri_.print();
    out += '>';
    out += print_params();
    return out;
}

str sip_address::print() const {
    if (!changed) return text;
    parse_if_needed();
    changed = false;
    // URI parameters force the bracketed form: without brackets they would be read back as
    // parameters of the address.
    if (name_addr || !display_name_.empty() || uri_.param_count() > 0) {
        text = print_name_addr();
    } else {
        str out = uri_.print();
        out += print_params();
        text = out;
    }
    return text;
}
