// Stand-in until the web listeners report their ports: setting c2d_root, else the preferred scheme on "localhost".
#include "config/settings.h"
#include "groups/click_to_dial.h"

str web_base_url() {
    str root = get_setting(s_c2d_root);
    if (!root.empty()) return root;
    str scheme = get_setting(s_pref_http_scheme);
    if (scheme.empty()) scheme = "http";
    return str::format("%s://%s", scheme, "localhost");
}
