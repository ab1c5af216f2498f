/*
 * Applies one posted form to a mohs row in an order that matters: the file name is checked, then
 * the upload is tested and written to disk, and only then does the row take the name. The source
 * string is built last from the file the row holds by then, so a refused file leaves the earlier
 * one in use. Nothing is returned; the outcome shows in the log alone.
 */
#include "webpages/moh_form.h"

#include "codecs/wav_format.h"
#include "config/backup.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"

namespace {

str value_of(const std::map<str, str>& form, const char* name) {
    auto it = form.find(str(name));
    return it == form.end() ? str() : it->second;
}

void log_moh(const str& text) {
    if (log_enabled(LOG_WEB, 5)) write_log(LOG_WEB, 5, text, str::null);
}

}  // namespace

bool is_safe_moh_file_name(const str& name) {
    // Any ".." is refused, even inside a name such as "a..wav".
    if (name.empty() || name.find("/") >= 0 || name.find("\\") >= 0 || name.find("..") >= 0) return false;
    for (int i = 0; i < name.length(); i++)
        if (name.at(i) < 0x20 || name.at(i) == 0x7f) return false;
    return !confine_to_working_directory(str("audio_moh/") + name).empty();
}

void save_moh_form(http_session&, const std::map<str, str>& form) {
    str name = value_of(form, "name"), type = value_of(form, "type");
    if (name.empty() || type.empty()) return;
    int row = value_of(form, "moh").to_int();
    // An id without a row makes a new one. This happens before the file check, so a refused file
    // still leaves the new row with its name and type.
    if (row <= 0 || !mohs.has_row(row)) row = mohs.create_row(false);
    mohs.set(row, str("name"), name, false, false);
    mohs.set(row, str("type"), type, false, false);
    str file = value_of(form, "file"), upload = value_of(form, "upload");
    // A file of the folder (type "file", or an upload) must stay inside it;
    // the other types name a port or a device.
    bool names_file = type == "file" || !upload.empty();
    bool safe = file.empty() || !names_file || is_safe_moh_file_name(file);
    if (!safe) {
        log_moh(str::format("MoH: %s is not a file name inside the audio_moh folder", file));
    } else if (!upload.empty() && !file.empty()) {
        str path = str("audio_moh/") + file;
        // The content is tested first, so data that is no WAV file never reaches the disk.
        if (is_valid_wav(upload) && write_file(upload, path)) {
            mohs.set(row, str("file"), file, false, false);
            log_moh(str::format("MoH: %s is has been created on the PBX", path));
        } else {
            log_moh(str::format("MoH: %s is not a wav file", file));
        }
    } else {
        mohs.set(row, str("file"), file, false, false);
        log_moh(str::format("MoH: Please verify you have %s under audio_moh folder", file));
    }
    mohs.set(row, str("domain"), value_of(form, "domain"), false, false);
    // Reads the file back from the row, since the posted name may have been refused.
    mohs.set(row, str("string"), make_moh_source(type, mohs.get(row, str("file"))), true, true);
}
