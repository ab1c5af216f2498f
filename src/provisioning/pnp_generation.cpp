/*
 * Turns a provisioning entry into the text for a phone, given its accounts and the request
 * parameters. The entry supplies the encoding and names the template, and the template engine does
 * the substitution. The s_tftp_log setting then picks the side effect: "true" stores one copy per
 * account below generated/domain/user, other values allow a masked excerpt in the log. Neither
 * changes the returned text, which is empty for an unknown entry.
 */
#include <sys/stat.h>

#include "config/identity.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/web_pages.h"
#include "core/file.h"
#include "core/file_names.h"
#include "core/log.h"
#include "config/pnp_entries.h"
#include "provisioning/pnp_files.h"
#include "provisioning/pnp_template.h"
#include "provisioning/pnp_template_internal.h"

namespace {

constexpr int copy_limit = 262144;
constexpr int log_excerpt = 2048;

// Domain and user name each become one directory level, so a separator inside them is refused on
// top of the file name check.
bool safe_path_part(const str& part) { return is_safe_file_name(part) && !part.contains('/') && !part.contains('\\'); }

// Copies hold passwords: the directories are the owner's alone.
void make_private_directory(const str& path) {
    // mkdir leaves an existing directory as it is, so this can run again for each copy; the mode
    // applies only on creation.
    mkdir(path.to_string().c_str(), 0700);
}

void write_copy(const str& text, int account, const str& file) {
    str domain = get_domain_name(get_user_domain(account));
    str name = get_user_name(account);
    if (!safe_path_part(domain) || !safe_path_part(name) || !is_safe_file_name(file)) {
        if (log_enabled(LOG_TFTP, 4))
            write_log(LOG_TFTP, 4,
                      str::format("Did not write generated copy of %s for %s@%s: unsafe path", file, name, domain),
                      str::null);
        return;
    }
    str dir = str("generated");
    make_private_directory(dir);
    dir += "/";
    dir += domain;
    make_private_directory(dir);
    dir += "/";
    dir += name;
    make_private_directory(dir);
    // A file name with subdirectories gets them private as well.
    str path = dir;
    str rest = file.trim(str::lws);
    int slash;
    // Parents come before children: for "a/b/c.cfg" this makes a, then a/b, and leaves c.cfg in
    // rest.
    while ((slash = rest.find("/")) >= 0) {
        path += "/";
        path += rest.left(slash);
        make_private_directory(path);
        rest = rest.substr(slash + 1);
    }
    write_file(text, dir + str("/") + file.trim(str::lws), file_private);
}

}  // namespace

str generate_pnp_file(const std::vector<int>& accounts, const str& entry, const std::map<str, str>& parameters) {
    str encoding;
    {
        // The block drops this handle before the expansion, which fetches the entries itself.
        auto entries = pnp_entries.get();
        auto it = entries->find(entry);
        if (it == entries->end()) return str();
        encoding = it->second.encoding;
    }
    str tmpl = web_pages::get_file_text(entry);
    str text = expand_pnp_template(tmpl, entry, encoding, accounts, parameters, 1);
    if (get_setting(s_tftp_log) == "true") {
        if (text.length() < copy_limit) {
            // Empty text, as after an exceeded output budget, leaves no copy.
            if (text.empty()) return text;
            auto f = parameters.find(str("filename"));
            // The entry name serves when the request gives no file name.
            str file = f == parameters.end() || f->second.empty() ? entry : f->second;
            for (int account : accounts) write_copy(text, account, file);
        } else if (log_enabled(LOG_TFTP, 5)) {
            write_log(LOG_TFTP, 5, str::format("Did not write file %s because size %d is too big:", entry, text.length()),
                      str::null);
        }
    } else if (log_enabled(LOG_TFTP, 8) && !text.empty()) {
        // The log never holds the phone's passwords: the logged copy is the
        // same template with the secret values masked.
        str logged = expand_pnp_template_run(tmpl, entry, encoding, accounts, parameters, 1, true);
        if (text.length() < log_excerpt)
            write_log(LOG_TFTP, 8, str("Generated PnP file:"), logged);
        else
            write_log(LOG_TFTP, 8, str("Generated PnP file (first 2K):"), logged.left(log_excerpt));
    }
    return text;
}
