#!/bin/bash
# Makes every image the web pages show, into OUT_DIR under its stored name
# (img/..., wac/img/..., monitor/images/...). Run by the build; the images
# are never committed.
#
#   tools/make_images.sh OUT_DIR
#
# Icons come from the Tango icon theme (Debian package tango-icon-theme,
# public domain), scaled and converted by ImageMagick to the size and format
# the page asks for. Everything else (telephone and presence symbols, menu
# tabs and slices, backgrounds, logos, coloured dots, the busy spinner) is
# drawn here with ImageMagick in the colours of "style.css"; the telephone
# and check-mark glyphs are DejaVu Sans (fonts-dejavu-core).
#
# The output is reproducible: no dates or other metadata are written.
set -euo pipefail

OUT="${1:?usage: make_images.sh OUT_DIR}"
TANGO=/usr/share/icons/Tango
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
FONT_BOLD=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
command -v convert >/dev/null || { echo "make_images.sh: ImageMagick's convert is missing (Debian package imagemagick)" >&2; exit 1; }
[ -d "$TANGO/32x32" ] || { echo "make_images.sh: $TANGO is missing (Debian package tango-icon-theme)" >&2; exit 1; }
[ -f "$FONT" ] && [ -f "$FONT_BOLD" ] || { echo "make_images.sh: DejaVu Sans is missing (Debian package fonts-dejavu-core)" >&2; exit 1; }

# The colours of style.css.
BLUE='#1e50a0' DARK='#173f80' LIGHT='#2a62bc' PAGE='#eef2f7' LINE='#c9d3e0' PALE='#d5dde8' TEXT='#1c2430'
GREEN='#2e8b3a' RED='#c62828' ORANGE='#e67e00' GREY='#7a8696'

# Each picture is tiny: one thread per convert, and the parts below run
# side by side instead.
export MAGICK_THREAD_LIMIT=1

TMP="$OUT.tmp"
rm -rf "$TMP"
mkdir -p "$TMP/img" "$TMP/wac/img" "$TMP/monitor/images"
trap 'rm -rf "$TMP"' EXIT

# Starting ImageMagick costs more than drawing one of these small pictures
# (about 0.2 s of processor time against a few hundredths), so each part
# below collects its pictures and draws them all in one convert run: every
# picture is a parenthesised sequence that writes its file and is dropped,
# and -respect-parentheses keeps each sequence's settings (fill, font,
# gravity, compose, ...) to itself, as if it were a run of its own.
BATCH=()
# save ARGS... NAME: the picture ARGS draw, into the named file in the
# format of its extension; JPEG is flattened on white.
save() {
    local out="$TMP/${*: -1}"
    local args=("${@:1:$#-1}")
    case "$out" in
    # GIF has one-bit transparency: the half-covered edge pixels are
    # blended with white (the pages' light ground) and kept or dropped by
    # their coverage.
    *.gif) BATCH+=(\( "${args[@]}" \( +clone -alpha extract -threshold 50% \) \( -clone 0 -background white -alpha remove \)
                   -delete 0 +swap -alpha off -compose CopyOpacity -composite -strip +dither -colors 255 -write "$out" +delete \)) ;;
    *.jpg) BATCH+=(\( "${args[@]}" -background white -flatten -strip -quality 90 -write "$out" +delete \)) ;;
    *.png) BATCH+=(\( "${args[@]}" -strip -define png:exclude-chunks=date,time -write "PNG32:$out" +delete \)) ;;
    *) echo "make_images.sh: unknown format of $out" >&2; exit 1 ;;
    esac
}
# Draws what save collected. The last image is only there so that convert
# has something to end on.
draw_batch() {
    [ "${#BATCH[@]}" -gt 0 ] || return 0
    convert -respect-parentheses "${BATCH[@]}" -size 1x1 xc:none null:
    BATCH=()
}

# The Tango icons by size and name, found once (a search per icon was two
# processes each, for some 200 icons).
declare -A TANGO_ICONS=()
while IFS= read -r f; do
    k=${f#"$TANGO/"} n=${f##*/}
    k="${k%%x*}/${n%.png}"
    [ -n "${TANGO_ICONS[$k]:-}" ] || TANGO_ICONS[$k]=$f
done < <(find "$TANGO" -path '*/[0-9]*x[0-9]*/*' -name '*.png' | LC_ALL=C sort)
# The Tango icon NAME at SIZE pixels (scaled from the nearest larger size).
tango_file() {
    local name=$1 size=$2 s
    for s in "$size" 16 22 24 32; do
        [ "$s" -ge "$size" ] || continue
        [ -n "${TANGO_ICONS[$s/$name]:-}" ] && { echo "${TANGO_ICONS[$s/$name]}"; return; }
    done
    echo "make_images.sh: no Tango icon $name" >&2
    exit 1
}
tango() { # NAME SIZE OUT
    save "$(tango_file "$1" "$2")" -background none -resize "$2x$2" -gravity center -extent "$2x$2" "$3"
}

# A glyph of DejaVu Sans, coloured, centred on SIZE pixels.
glyph_args() { # GLYPH COLOUR SIZE
    echo -size "$3x$3" xc:none -font "$FONT" -pointsize "$(($3 * 9 / 10))" -fill "$2" -gravity center
}
glyph() { # GLYPH COLOUR SIZE OUT
    # shellcheck disable=SC2046
    save $(glyph_args "$1" "$2" "$3") -annotate +0+0 "$1" "$4"
}

# A telephone in a presence colour; MARK adds the do-not-disturb sign or
# the ringing waves in the lower or upper right corner.
phone() { # COLOUR SIZE MARK OUT
    local c=$1 s=$2 m=$3 r=$(($2 / 4))
    local draw=()
    case "$m" in
    dnd) draw=(-fill "$RED" -stroke white -strokewidth 1 -draw "circle $((s - r - 1)),$((s - r - 1)) $((s - 1)),$((s - r - 1))"
               -stroke none -fill white -draw "rectangle $((s - 2 * r + 1)),$((s - r - 2)) $((s - 3)),$((s - r))") ;;
    ring) draw=(-fill none -stroke "$c" -strokewidth 1
                -draw "arc $((s - r * 2)),0 $((s - 1)),$((r * 2)) 270,360"
                -draw "arc $((s - r * 3)),0 $((s + r - 1)),$((r * 3)) 270,340") ;;
    esac
    save -size "${s}x${s}" xc:none -font "$FONT" -pointsize "$((s * 9 / 10))" -fill "$c" -gravity center \
        -annotate +0+1 '☎' -gravity northwest "${draw[@]}" "$4"
}

# The do-not-disturb sign: a red (or grey, when off) disc with a white bar.
dnd() { # COLOUR SIZE OUT
    local s=$2 b=$(($2 / 5))
    save -size "${s}x${s}" xc:none -fill "$1" -stroke "$(darker "$1")" -draw "circle $((s / 2)),$((s / 2)) $((s / 2)),1" \
        -stroke none -fill white -draw "rectangle $((b + 1)),$((s / 2 - b / 2 - 1)) $((s - b - 2)),$((s / 2 + b / 2))" "$3"
}
# The outline colour of a disc: its colour darkened.
darker() {
    case "$1" in
    "$RED") echo '#8e1b1b' ;; "$GREEN") echo '#1f5f28' ;; "$ORANGE") echo '#a35900' ;;
    "$BLUE") echo "$DARK" ;; '#e6c200') echo '#9c8400' ;; *) echo '#333333' ;;
    esac
}

# A small shaded disc (status lights of the consoles).
dot() { # COLOUR SIZE OUT
    local s=$2
    save -size "${s}x${s}" xc:none -fill "$1" -stroke "$(darker "$1")" -draw "circle $((s / 2)),$((s / 2)) $((s / 2)),1" \
        -stroke none -fill 'rgba(255,255,255,0.55)' -draw "circle $((s / 2 - s / 6)),$((s / 2 - s / 6)) $((s / 2 - s / 6)),$((s / 2 - s / 3))" "$3"
}

# A vertical gradient strip of WIDTH x HEIGHT from TOP to BOTTOM.
vgrad() { save -size "$1x$2" "gradient:$3-$4" "$5"; }
# The same strip turned: a horizontal gradient.
hgrad() { save -size "$2x$1" "gradient:$3-$4" -rotate 270 "$5"; }

# The logo: a blue disc with a white telephone and the name beside it.
logo() { # WIDTH HEIGHT OUT [BACKGROUND]
    local w=$1 h=$2 bg=${4:-none} d=$(($2 - 8))
    save -size "${w}x${h}" "xc:$bg" -fill "$BLUE" -draw "roundrectangle 4,4 $((4 + d)),$((4 + d)) $((d / 4)),$((d / 4))" \
        -font "$FONT" -pointsize "$((d * 7 / 10))" -fill white -gravity northwest -annotate "+$((4 + d / 7))+$((4 + d / 10))" '☎' \
        -font "$FONT_BOLD" -pointsize "$((h * 9 / 20))" -fill "$DARK" -annotate "+$((d + 12))+$((h / 2 - h * 9 / 40 - 2))" 'tolvard' "$3"
}

# --- Menu design 1: tabs with edge pictures and background slices. ---
# Main menu, 38 pixels high: unselected tabs lie on the blue bar, the
# selected tab has the page colour and rounded upper corners.
MH=38
main_menu() {
    vgrad 4 $MH "$LIGHT" "$BLUE" img/main_slice1.gif
    vgrad 4 $MH '#ffffff' "$PAGE" img/main_slice2.gif
    save -size 8x$MH "gradient:$LIGHT-$BLUE" -fill "$LIGHT" -draw "line 4,8 4,$((MH - 8))" img/main_sel0.gif
    # Left edge of the selected tab, then its mirror for the right edge.
    save -size 8x$MH "gradient:$LIGHT-$BLUE" -fill "$PAGE" -draw "roundrectangle 2,3 14,$((MH + 6)) 6,6" img/main_sel1.gif
    save -size 8x$MH "gradient:$LIGHT-$BLUE" -fill "$PAGE" -draw "roundrectangle -7,3 5,$((MH + 6)) 6,6" img/main_sel2.gif
    save -size 12x$MH "gradient:$LIGHT-$BLUE" -fill "$DARK" -draw "rectangle 0,0 2,$MH" img/main_start.gif
    save -size 12x$MH "gradient:$LIGHT-$BLUE" -fill "$DARK" -draw "rectangle 0,0 2,$MH" img/main_left.gif
    save -size 12x$MH "gradient:$LIGHT-$BLUE" -fill "$DARK" -draw "rectangle 9,0 11,$MH" img/main_right.gif
    logo 140 $MH img/main_logo.gif "$PAGE"
}
# Sub-menu, 31 pixels high on white; the selected entry is underlined.
SH=31
sub_menu() {
    vgrad 4 $SH '#ffffff' '#f5f7fb' img/sub_slice1.gif
    save -size 4x$SH 'gradient:#ffffff-#f5f7fb' -fill "$BLUE" -draw "rectangle 0,$((SH - 3)) 3,$SH" img/sub_slice2.gif
    save -size 4x$SH 'gradient:#ffffff-#f5f7fb' -fill "$LINE" -draw "rectangle 0,$((SH - 1)) 3,$SH" img/sub_slice.gif
    save -size 6x$SH 'gradient:#ffffff-#f5f7fb' -fill "$LINE" -draw "line 3,8 3,$((SH - 8))" img/sub_sel0.gif
    save -size 6x$SH 'gradient:#ffffff-#f5f7fb' -fill "$BLUE" -draw "rectangle 2,$((SH - 3)) 5,$SH" img/sub_sel1.gif
    save -size 6x$SH 'gradient:#ffffff-#f5f7fb' -fill "$BLUE" -draw "rectangle 0,$((SH - 3)) 3,$SH" img/sub_sel2.gif
    save -size 10x$SH 'gradient:#ffffff-#f5f7fb' -fill "$LINE" -draw "rectangle 0,0 0,$SH" img/sub_start.gif
    save -size 10x$SH 'gradient:#ffffff-#f5f7fb' -fill "$LINE" -draw "rectangle 0,0 0,$SH" img/sub_left.gif
    save -size 10x$SH 'gradient:#ffffff-#f5f7fb' -fill "$LINE" -draw "rectangle 9,0 9,$SH" img/sub_right.gif
    save -size 10x$SH 'gradient:#ffffff-#f5f7fb' -fill "$LINE" -draw "rectangle 9,0 9,$SH" img/sub_end.gif
    logo 100 $SH img/sub_logo.gif white
}

# --- Menu design 2: each tab starts with its own picture (an icon on the
# tab's left end), runs on a background slice and closes with an end piece.
TH=28
tab_start() { # ICON SELECTED OUT
    local top=$PALE bottom=$LINE
    [ "$2" = 1 ] && top=$LIGHT bottom=$BLUE
    local icon
    icon=$(tango_file "$1" 16)
    save -size 28x$TH xc:none \
        \( -size 28x$TH "gradient:$top-$bottom" \( -size 28x$TH xc:none -fill white -draw "roundrectangle 0,0 40,$((TH + 8)) 7,7" \) \
           -compose DstIn -composite \) -compose Over -composite \
        \( "$icon" -resize 16x16 \) -gravity west -geometry +8+0 -composite "$3"
}
tab_pieces() {
    vgrad 4 $TH "$PALE" "$LINE" img/tab_bg.gif
    vgrad 4 $TH "$LIGHT" "$BLUE" img/sel_tab_bg.gif
    local sel top bottom
    for sel in "" sel_; do
        top=$PALE bottom=$LINE
        [ -n "$sel" ] && top=$LIGHT bottom=$BLUE
        save -size 10x$TH xc:none \
            \( -size 10x$TH "gradient:$top-$bottom" \( -size 10x$TH xc:none -fill white -draw "roundrectangle -12,0 9,$((TH + 8)) 7,7" \) \
               -compose DstIn -composite \) -compose Over -composite "img/${sel}tab_end.gif"
    done
    # A tab's end against the page, without the rounded corner.
    save -size 10x$TH "gradient:$PALE-$LINE" -fill "$GREY" -draw "line 9,0 9,$TH" img/tag_end.gif
    local pair name icon
    for pair in dom_accounts:system-users dom_dialplans:go-jump dom_settings:preferences-system \
        dom_status:utilities-system-monitor dom_trunks:network-server reg_domains:network-workgroup \
        reg_email:internet-mail reg_external:network-wired reg_plug_ip:network-wired reg_sangoma:audio-card \
        reg_settings:preferences-system reg_status:utilities-system-monitor reg_system:computer \
        reg_texts:accessories-text-editor usr_lists:x-office-address-book usr_monitor:video-display \
        usr_settings:preferences-desktop usr_status:utilities-system-monitor; do
        name=${pair%%:*} icon=${pair#*:}
        tab_start "$icon" 0 "img/$name.gif"
        # The external-services entry is never drawn selected.
        [ "$name" = reg_external ] || tab_start "$icon" 1 "img/sel_$name.gif"
    done
    tab_start network-server 1 img/sel_reg_trunks.gif
    tab_start go-jump 1 img/sel_dial_plans_on.gif
    # The sub-menu's entry marker: a small triangle pointing right.
    save -size 7x8 xc:none -fill "$BLUE" -draw "polygon 0,0 6,4 0,7" img/pointer.png
}

# --- Administration, domain and user pages. ---
pages() {
    tango list-add 16 img/add_new.gif
    tango list-add 16 img/add_new.png
    tango dialog-warning 16 img/alert.gif
    vgrad 8 400 '#dbe4f0' "$PAGE" img/body_bg.png
    vgrad 8 400 "$PAGE" '#ffffff' img/body_bg1.png
    vgrad 8 400 '#c9d6ea' "$PAGE" img/body_bg2.gif
    phone "$RED" 16 dnd img/busy_donotdisturb.png
    phone "$RED" 16 none img/busy_phone.png
    tango x-office-calendar 16 img/calendar.gif
    phone "$GREEN" 16 none img/call.png
    tango edit-copy 16 img/copy.gif
    tango edit-delete 16 img/delete.gif
    phone "$BLUE" 16 ring img/dial.png
    dnd "$RED" 16 img/dnd.gif
    tango go-down 16 img/down_arrow.png
    tango accessories-text-editor 16 img/edit.gif
    tango system-users 16 img/extensions.png
    # Table and box shadings: a vertical strip and its reverse ("r").
    vgrad 8 24 '#ffffff' "$PALE" img/gradient1.gif
    vgrad 8 24 "$LIGHT" "$BLUE" img/gradient2.gif
    vgrad 8 24 '#f5f7fb' "$LINE" img/gradient3.gif
    vgrad 8 24 "$LINE" '#f5f7fb' img/gradient3r.gif
    vgrad 8 24 "$BLUE" "$DARK" img/gradient4.gif
    vgrad 8 24 "$DARK" "$BLUE" img/gradient4r.gif
    vgrad 8 24 '#e8f0e0' '#c8dcb8' img/gradient5.gif
    vgrad 8 24 '#c8dcb8' '#e8f0e0' img/gradient5r.gif
    hgrad 64 12 'rgba(0,0,0,0.25)' 'rgba(0,0,0,0)' img/grad_left.png
    save -size 12x64 'gradient:rgba(0,0,0,0.25)-rgba(0,0,0,0)' -rotate 90 img/grad_right.png
    vgrad 64 12 'rgba(0,0,0,0.25)' 'rgba(0,0,0,0)' img/grad_lower.png
    tango help-browser 16 img/help2.gif
    tango go-home 16 img/home2.gif
    phone "$GREY" 16 dnd img/idle_nodisturb.png
    tango face-smile 16 img/idle_person.png
    phone "$GREEN" 16 none img/idle_phone.png
    tango address-book-new 16 img/import_outlook.png
    logo 200 50 img/l11.gif
    logo 120 30 img/l12.gif
    logo 160 40 img/l21.gif
    logo 240 60 img/l31.gif
    save -size 10x10 xc:none -fill white -draw "roundrectangle 0,0 19,19 9,9" img/left_corner.png
    save -size 10x10 xc:none -fill white -draw "roundrectangle -10,0 9,19 9,9" img/right_corner.png
    tango system-lock-screen 32 img/lock.jpg
    tango go-next 22 img/login.gif
    save -size 420x40 "gradient:$LIGHT-$BLUE" -font "$FONT" -pointsize 24 -fill white -gravity west -annotate +12+0 '☎' img/login_head.gif
    tango system-log-out 16 img/logout2.gif
    save -size 60x$MH "gradient:$LIGHT-$BLUE" \( "$(tango_file computer 32)" -resize 28x28 \) -gravity center -composite img/main_admin.gif
    phone "$BLUE" 16 none img/my_phone.png
    vgrad 8 $MH "$LIGHT" "$BLUE" img/nav_bg.gif
    tango document-new 16 img/new.gif
    tango go-next 16 img/next.gif
    phone "$RED" 16 none img/node_extn_busy.gif
    phone "$GREEN" 16 none img/node_extn_idle.gif
    save -size 12x12 xc:none -fill "$BLUE" -draw "roundrectangle 1,1 10,10 2,2" -fill white -draw "rectangle 4,4 7,7" img/p2.png
    logo 200 50 img/Quorlan_logo.png
    logo 120 30 img/Quorlan_logo2.png
    logo 200 50 img/partner_logo.gif
    logo 88 31 img/zintrax.gif white
    # The start pages' tiles show their pictures at 32 pixels.
    tango system-users 32 img/pic_accounts.gif
    tango go-jump 32 img/pic_dialplan.gif
    tango network-workgroup 32 img/pic_domains.gif
    tango accessories-text-editor 32 img/pic_edit.gif
    tango internet-mail 32 img/pic_email.gif
    tango x-office-spreadsheet 32 img/pic_list.gif
    tango preferences-system 32 img/pic_settings.gif
    tango utilities-system-monitor 32 img/pic_status.gif
    tango computer 32 img/pic_system.gif
    tango network-server 32 img/pic_trunks.gif
    tango dialog-warning 32 img/pic_warning.gif
    tango go-previous 16 img/prev.gif
    tango system-lock-screen 16 img/private.gif
    tango media-record 16 img/record.gif
    phone "$ORANGE" 16 dnd img/ring_phone_nodisturb.png
    phone "$ORANGE" 16 ring img/ring_phone.png
    tango document-save 16 img/save.png
    tango preferences-system 16 img/settings.gif
    # The transparent spacer is one pixel on purpose.
    convert -size 1x1 xc:none -strip "$TMP/img/spacer.gif"
    tango audio-volume-high 16 img/speaker.gif
    vgrad 8 28 '#f5f7fb' "$PALE" img/table_bg.gif
    vgrad 8 28 '#ffffff' "$PALE" img/table_bg4.jpg
    vgrad 8 28 "$PALE" "$LINE" img/table_bg5.jpg
    tango emblem-important 16 img/urgent.gif
}

# --- Personal operator panel. ---
pac() {
    local s
    for s in "" _down; do
        local bg='#ffffff' edge=$LINE
        [ -n "$s" ] && bg=$PALE edge=$BLUE
        save -size 28x28 xc:none -fill "$bg" -stroke "$edge" -draw "roundrectangle 0,0 27,27 5,5" \
            \( "$(tango_file list-add 24)" -resize 20x20 \) -gravity center -composite "img/pac_addrbook_add$s.png"
        save -size 28x28 xc:none -fill "$bg" -stroke "$edge" -draw "roundrectangle 0,0 27,27 5,5" \
            \( "$(tango_file accessories-text-editor 24)" -resize 20x20 \) -gravity center -composite "img/pac_addrbook_edit$s.png"
    done
    vgrad 8 300 '#ffffff' "$PAGE" img/pac_addrbook_background.png
    vgrad 8 24 '#6f9ad8' "$BLUE" img/pac_addrbook_bluehighlight.png
    vgrad 8 32 "$LIGHT" "$DARK" img/pac_addrbook_header.png
    vgrad 8 20 "$PAGE" "$PALE" img/pac_addrbook_letter_grouping.png
    tango x-office-address-book 32 img/pac_addressb.png
    phone "$BLUE" 32 none img/pac_all_calls.png
    tango internet-group-chat 32 img/pac_bubble.png
    glyph '✆' "$TEXT" 32 img/pac_cell.png
    tango system-users 32 img/pac_conference.png
    tango system-users 24 img/pac_conf.png
    # A neutral person: head and shoulders in grey.
    save -size 64x64 xc:"$PALE" -fill "$GREY" -draw "circle 32,24 32,12" -draw "ellipse 32,64 22,20 180,360" img/pac_default_picture.png
    tango edit-delete 16 img/pac_del_adr.png
    dnd "$GREY" 32 img/pac_dndd.png
    dnd "$RED" 32 img/pac_dnde.png
    tango accessories-text-editor 16 img/pac_edit_adr.png
    tango system-users 32 img/pac_extensions.png
    tango accessories-calculator 32 img/pac_feature_codes.png
    tango internet-group-chat 32 img/pac_im.png
    phone "$RED" 32 ring img/pac_missed_call.png
    tango mail-message-new 32 img/pac_new_vm.png
    tango preferences-system 32 img/pac_prefs.png
    tango x-office-spreadsheet 32 img/pac_queue.png
    tango mail-forward 32 img/pac_remote_call.png
    tango audio-volume-high 32 img/pac_speaker.png
    tango network-server 32 img/pac_trunks.png
    tango audio-x-generic 32 img/pac_voicemail.png
}

# --- Web attendant console. ---
wac() {
    tango audio-input-microphone 16 wac/img/agent.png
    # The busy spinner: the frames of Tango's process-working strip.
    convert "$(tango_file process-working 16)" -crop 16x16 +repage -delete 0 -background white -alpha remove \
        -set delay 8 -loop 0 -strip +dither -remap netscape: "$TMP/wac/img/ajax-loader.gif"
    local c
    for c in black:#333333 blue:$BLUE green:$GREEN orange:$ORANGE red:$RED yellow:#e6c200; do
        dot "${c#*:}" 12 "wac/img/${c%%:*}_small.png"
        dot "${c#*:}" 12 "monitor/images/${c%%:*}_small.png"
    done
    dnd "$RED" 16 wac/img/dnd.png
    tango mail-forward 16 wac/img/forward.png
    tango help-browser 16 wac/img/help.gif
    tango emblem-important 16 wac/img/important.gif
    tango dialog-information 16 wac/img/info.gif
    logo 160 40 wac/img/Quorlan.gif white
    save -size 320x40 "gradient:$LIGHT-$BLUE" -font "$FONT_BOLD" -pointsize 18 -fill white -gravity west -annotate +14+0 '☎  tolvard' wac/img/title.gif
    tango audio-x-generic 16 wac/img/vm.png
}

# --- Monitoring console. ---
monitor() {
    local m=monitor/images
    tango audio-input-microphone 32 $m/Agent.png
    tango appointment-new 32 $m/Alarm.png
    tango software-update-urgent 32 $m/Alert.png
    tango audio-volume-high 32 $m/Anouncement.png
    tango go-down 32 $m/Arrow-Down.png
    tango go-previous 32 $m/Arrow-Left.png
    tango go-next 32 $m/Arrow-Right.png
    tango go-up 32 $m/Arrow-Up.png
    tango go-next 16 $m/arrow.jpg
    tango go-next 16 $m/arrow.png
    hgrad 16 200 "$PAGE" "$PALE" $m/background_left.png
    hgrad 16 200 "$PALE" "$PAGE" $m/background_right.png
    vgrad 8 30 "$LIGHT" "$BLUE" $m/bar_center.png
    save -size 8x30 xc:none \( -size 8x30 "gradient:$LIGHT-$BLUE" \( -size 8x30 xc:none -fill white -draw "roundrectangle 0,0 16,40 6,6" \) -compose DstIn -composite \) -compose Over -composite $m/bar_left.png
    save -size 8x30 xc:none \( -size 8x30 "gradient:$LIGHT-$BLUE" \( -size 8x30 xc:none -fill white -draw "roundrectangle -9,0 7,40 6,6" \) -compose DstIn -composite \) -compose Over -composite $m/bar_right.png
    tango x-office-calendar 32 $m/Calendar.png
    vgrad 8 40 '#eaf5e6' '#c8e3bf' $m/call_background.png
    glyph '✆' "$GREY" 16 $m/cell.png
    tango internet-group-chat 32 $m/Chat.png
    tango preferences-system 32 $m/Config.png
    tango preferences-desktop 32 $m/Config-Tools.png
    tango network-idle 32 $m/Connected.png
    tango edit-copy 32 $m/Copy.png
    tango edit-cut 32 $m/Cut.png
    tango drive-harddisk 32 $m/Defragmentation.png
    dnd "$RED" 32 $m/DND.png
    tango x-office-document 32 $m/Document.png
    tango go-bottom 32 $m/Download.png
    tango accessories-text-editor 32 $m/Edit.png
    vgrad 120 40 '#e6eefa' '#c3d4ee' $m/extension_background_blue.png
    vgrad 120 40 '#f4f5f7' '#d8dce2' $m/extension_background_gray.png
    tango edit-find 32 $m/Find.png
    save "$(tango_file folder 32)" \( "$(tango_file system-lock-screen 16)" \) -gravity southeast -composite $m/Folder-Secure.png
    tango mail-forward 32 $m/Forward.png
    save -size 400x60 "gradient:$LIGHT-$DARK" -font "$FONT_BOLD" -pointsize 26 -fill white -gravity west -annotate +16+0 '☎  tolvard' $m/header.png
    save -size 400x60 "gradient:$PALE-$LINE" -font "$FONT_BOLD" -pointsize 26 -fill "$DARK" -gravity west -annotate +16+0 '☎  tolvard' $m/header.old.png
    tango help-browser 32 $m/Help.png
    # An hourglass: two triangles in a frame.
    save -size 32x32 xc:none -fill '#d9b44a' -stroke '#7a5a10' -draw "polygon 8,4 24,4 16,16" -draw "polygon 16,16 24,28 8,28" \
        -stroke "$TEXT" -strokewidth 2 -draw "line 6,3 26,3" -draw "line 6,29 26,29" $m/HourGlass.png
    logo 200 50 $m/l11.png
    tango go-next 32 $m/Login.png
    tango system-log-out 32 $m/Logout.png
    tango folder-remote 32 $m/Network-Folder.png
    tango edit-paste 32 $m/Paste.png
    phone "$GREY" 32 none $m/phone_gray.png
    phone "$GREEN" 32 none $m/phone_green.png
    save -size 16x16 xc:none -fill "$RED" -draw "polygon 2,3 14,8 2,13" $m/red_arrow.png
    tango edit-redo 32 $m/Redo.png
    tango view-refresh 32 $m/Refresh.png
    tango edit-find-replace 32 $m/Rename.png
    tango document-save 32 $m/Save.png
    # Agent and call states: logged in, none, busy, call ringing, do not disturb.
    save -size 16x16 xc:none -fill "$GREEN" -draw "circle 8,8 8,1" -font "$FONT_BOLD" -pointsize 10 -fill white -gravity center -annotate +0+0 A $m/status_ag.png
    save -size 16x16 xc:none -fill none -stroke "$LINE" -draw "circle 8,8 8,2" $m/status_blank.png
    dot "$RED" 16 $m/status_busy.png
    phone "$ORANGE" 16 ring $m/status_cr.png
    dnd "$RED" 16 $m/status_dnd.png
    tango list-add 32 $m/Symbol-Add.png
    glyph '✔' "$GREEN" 32 $m/Symbol-Check.png
    tango applications-development 32 $m/Symbol-Construction.png
    tango edit-delete 32 $m/Symbol-Delete.png
    tango dialog-error 32 $m/Symbol-Error.png
    tango dialog-warning 32 $m/Symbol-Exclamation.png
    tango help-browser 32 $m/Symbol-Help.png
    tango dialog-information 32 $m/Symbol-Information.png
    tango view-refresh 32 $m/Symbol-Refresh.png
    dnd "$RED" 32 $m/Symbol-Restricted.png
    tango process-stop 32 $m/Symbol-Stop.png
    tango face-sad 32 $m/Thumbs_down.png
    tango face-smile 32 $m/Thumbs_Up.png
    tango applications-development 32 $m/Under-construction.png
    tango edit-undo 32 $m/Undo.png
    # A shield: blue with a yellow band.
    save -size 32x32 xc:none -fill "$BLUE" -stroke "$DARK" -draw "path 'M 16,2 L 28,6 L 27,18 Q 24,26 16,30 Q 8,26 5,18 L 4,6 Z'" \
        -stroke none -fill '#f2c200' -draw "path 'M 16,3 L 16,29 Q 24,25 26.5,18 L 27.5,6.5 Z'" $m/Vista-Shield.png
    tango audio-x-generic 32 $m/Voicemail.png
    tango text-html 32 $m/Web-page.png
    tango window-new 32 $m/Window.png
    for z in in:+ out:-; do
        save "$(tango_file edit-find 32)" -font "$FONT_BOLD" -pointsize 16 -fill "$BLUE" -gravity northeast -annotate +0+0 "${z#*:}" "$m/Zoom-${z%%:*}.png"
    done
}

pids=()
for part in main_menu sub_menu tab_pieces pages pac wac monitor; do
    { "$part"; draw_batch; } &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
rm -rf "$OUT"
mv "$TMP" "$OUT"
trap - EXIT
