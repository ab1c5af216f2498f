// Export of one domain into a tar archive ("domain.tar") and its import into
// a domain of this exchange.
//
// The archive holds "domain.xml" (the domain's settings, names, address
// book, accounts with their type settings, trunks, dial plans and button
// profiles) and one numbered member per carried recording, added in byte
// order of their names ("1", "10", "2", ...). Row ids differ between
// exchanges, so rows that others refer to (dial plans, music-on-hold
// sources, trunks, accounts) travel by name and are turned back into ids
// after everything has been imported; recordings are written back under
// paths built from the new ids.
//
// Every value is escaped when written, so names holding <, & or quotes come
// back as they were. On import, archive member names are never used as
// paths; a file cell that names no member is kept only when it is a
// relative path inside the working directory, and columns that tie a row to
// its owner (domain, account, profile, plan) are always set by the import.
//
// Locking: the caller holds main_mutex (tables); no other lock is taken.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

// The domain archive; empty for a domain that does not exist.
str export_domain(int domain);
// Reads a domain archive into the domain (which keeps its own name).
void import_domain(int domain, const str& archive);
// One account from the content of a "users" element; the ids of created
// colines rows are added to colines_created.
void import_domain_account(int domain, const str& content, const std::map<str, str>& members,
                           std::vector<int>& colines_created);

// The opening tag (when tag is not empty), one escaped child element per
// non-empty value in byte order of the names, the closing tag.
str map_to_xml(const std::map<str, str>& values, const str& tag);
// Carries the file at path as the next numbered member: values[column]
// becomes the number; a missing, empty or unsafe path removes the column.
void export_archive_file(const str& path, const str& column, std::map<str, str>& values,
                         std::map<str, str>& members, int& counter);
// Writes the member named by values[column] to new_path when it exists with
// bytes; values[column] becomes new_path. True when a file was written.
bool import_archive_file(const str& column, std::map<str, str>& values, const std::map<str, str>& members,
                         const str& new_path);

// Each top-level element of the text: name -> value with entities decoded
// (the map is emptied first). The _and_list(s) forms put the raw content of
// elements with the given names into their lists instead.
void xml_children_to_map(const str& text, std::map<str, str>& values);
void xml_children_to_map_and_list(const str& text, std::map<str, str>& values, const str& name,
                                  std::vector<str>& list);
void xml_children_to_map_and_lists(const str& text, std::map<str, str>& values, const str& name1,
                                   std::vector<str>& list1, const str& name2, std::vector<str>& list2);
