// The media commands (SetPlayfile, SetPlaybackSpeed, SetMohFile,
// SetRecording, ChangeRecordFilename, DeleteFile) and the conference and
// leg switches (CallMute, ConfMute, PlayConferenceAnnoucement,
// FaxDetection, MoveIVR): the audio references, what the writers send, and
// what the handlers do to the legs, driven through the command reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "codecs/codec_table.h"
#include "codecs/wav_cache.h"
#include "config/settings.h"
#include "config/table.h"
#include "link/conference_commands.h"
#include "link/link_dispatch.h"
#include "link/media_commands.h"
#include "../link/link_test_util.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/confmix.h"
#include "media/leg_incoming.h"
#include "media/leg_media.h"
#include "config/ringtone_entries.h"
#include "sipserver/pending_packet.h"
#include "core/server_lock.h"

using namespace link_test;

namespace {

// Holds the packets captured from the legs. As a function-local static it is constructed on first
// use, so it does not depend on the initialisation order of other globals.
std::vector<sip_packet>& sent() {
    static std::vector<sip_packet> s;
    return s;
}
void capture(const sip_packet& p) { sent().push_back(p); }

// The settings that tests here overwrite. SetUp saves them in this order and TearDown restores
// them by index, so a test that changes a further setting has to add it to this list.
const int saved_settings[] = {s_language_audio, s_language_tones, s_max_rec_duration, s_max_call_duration};

// Exercises both directions of the media commands. Writer tests call the srv_ functions and
// compare the XML they queue; handler tests pass XML to command(), which runs the dispatcher, and
// then inspect the legs, mixers and audio requests. The leg table, settings, tables and queues are
// global, so they are put back around each test while srv_run_mutex is held.
class MediaCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        srv_run_mutex.lock();
        register_codecs();
        test_support::reset_tables();
        empty();
        old_sender = set_leg_sender(capture);
        // GoogleTest builds a new fixture object for each test, so the vector starts empty and its
        // indexes match saved_settings.
        for (int s : saved_settings) old_settings.push_back(get_setting(s));
    }
    void TearDown() override {
        for (size_t i = 0; i < old_settings.size(); i++) set_setting_raw(saved_settings[i], old_settings[i]);
        set_leg_sender(old_sender);
        empty();
        // Mixers are cleared after the legs, which were their members, have been reset.
        clear_confmixs();
        test_support::reset_tables();
        {
            // The request list is guarded by audio_mutex. The inner block gives that lock up
            // before srv_run_mutex is released.
            mutex_holder h(audio_mutex);
            audio_requests.clear();
        }
        srv_run_mutex.unlock();
    }
    static void empty() {
        for (call_port& leg : call_ports)
            if (!leg.is_free()) leg.reset();
        call_port_map.clear();
        // Puts the allocation position back so that a test does not inherit where the previous one
        // stopped. Some tests count on fixed slots, such as 2, 17 and 300, being free while they
        // use only two or three legs.
        next_call_port = 0;
        dialog_cseqs.clear();
        // The timer and its due time are cleared together; a due time left behind would claim a
        // batch that no timer is going to run.
        rtp_batch_timer.cancel();
        rtp_batch_due = rtimestamp();
        clear_queues();
        sent().clear();
    }
    // Creates a leg that commands can address in two ways, by the returned slot number or by its
    // call id.
    static int leg(const char* call_id) {
        int slot = allocate_call_port(str(call_id), str("tag"));
        EXPECT_GE(slot, 0);
        call_ports[slot].init(str(call_id));
        return slot;
    }
    // Wraps the body in an envelope and dispatches it on the calling thread, so a test can check
    // the legs as soon as this returns.
    static void command(const std::string& body) {
        dispatch_srv_soap(B("<env:Envelope><env:Body>" + body + "</env:Body></env:Envelope>"));
    }
    // A `legs` row for leg number id of call object cobj.
    static void leg_row(const char* id, int cobj) {
        // The row links a leg number to its call object through ref; the object in turn names the
        // domain. Audio language lookups follow this chain.
        int row = legs.create_row(false);
        legs.set(row, str("id"), str(id), false, false);
        legs.set(row, str("ref"), str(std::to_string(cobj).c_str()), false, false);
    }
    static int call_object(const char* lang, int domain) {
        int row = cobjs.create_row(false);
        cobjs.set(row, str("lang"), str(lang), false, false);
        cobjs.set(row, str("domain"), str(std::to_string(domain).c_str()), false, false);
        return row;
    }
    static std::vector<std::pair<int, std::string>> queued_audio_requests() {
        // Copies kind and name while holding the lock, so the caller can compare them without it.
        mutex_holder h(audio_mutex);
        std::vector<std::pair<int, std::string>> out;
        for (const audio_request& r : audio_requests) out.push_back({r.kind, S(r.name)});
        return out;
    }
    static std::string last_body() {
        // Takes the whole queue and keeps only the newest message, or an empty string if there was
        // none. Earlier messages are lost, so tests expecting several use take_srv_queue directly.
        std::vector<std::string> q = take_srv_queue();
        return q.empty() ? std::string() : q.back();
    }

    leg_sender old_sender = nullptr;
    std::vector<str> old_settings;
};

// A path that does not exist gives false, just like one that is an ordinary file.
bool is_dir(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// --- audio references --------------------------------------------------------------

TEST_F(MediaCommandsTest, AudioReferencesBecomePaths) {
    // The prompt setting is fr while the tone setting is empty, so $a takes its language from the
    // setting and $t has to find one through the leg's domain or end at the default en.
    set_setting_raw(s_language_audio, str("fr"));
    set_setting_raw(s_language_tones, str(""));
    int domain = domains.create_row(false);
    domains.set(domain, str("lang_tones"), str("de"), false, false);
    int plain_domain = domains.create_row(false);
    int cobj = call_object("de", domain);
    int cobj2 = call_object("", plain_domain);
    leg_row("12", cobj);
    leg_row("13", cobj2);
    // Leg 12 reaches a domain with tone language de, so $t becomes audio_de. Leg 13's domain has
    // none and leg 99 has no row, so both get audio_en. An unknown letter as in $x stays as
    // written, as does a lone $. Runs of spaces shrink to one, outer spaces go, and text after a
    // line break is dropped.
    struct row {
        const char* leg;
        const char* list;
        const char* expected;
    } rows[] = {
        {"", "$a/aa_trying_to_reach.wav", "audio_fr/aa_trying_to_reach.wav"},
        {"99", "$t/ringback.wav", "audio_en/ringback.wav"},
        {"13", "$t/ringback.wav", "audio_en/ringback.wav"},
        {"12", "$t/ringback.wav", "audio_de/ringback.wav"},
        {"12", "$m/page_begin.wav", "audio_moh/page_begin.wav"},
        {"12", "$ $x/y.wav plain.wav", "$ $x/y.wav plain.wav"},
        {"12", "  a.wav    b.wav  ", "a.wav b.wav"},
        {"12", "a.wav\r\nb.wav", "a.wav"},
        {"12", "", ""},
        {"12", "space10 $m", "space10 audio_moh"},
    };
    for (const row& r : rows)
        EXPECT_EQ(S(expand_audio_file_list(str(r.leg), str(r.list))), r.expected) << r.leg << " " << r.list;
}

TEST_F(MediaCommandsTest, PromptLanguageIsFoundOncePerList) {
    // The call object has no language of its own, so the setting decides, and it has to apply to
    // both names in the list.
    int cobj = call_object("", 0);
    leg_row("12", cobj);
    set_setting_raw(s_language_audio, str("de"));
    EXPECT_EQ(S(expand_audio_file_list(str("12"), str("$a/one.wav $a/two.wav"))),
              "audio_de/one.wav audio_de/two.wav");
    // With neither a leg row nor a setting, en remains as the last resort.
    set_setting_raw(s_language_audio, str(""));
    EXPECT_EQ(S(expand_audio_file_list(str("77"), str("$a/x.wav"))), "audio_en/x.wav");
}

TEST_F(MediaCommandsTest, MusicOnHoldSourcesAreNormalised) {
    // Only the exact prefix file: is removed. A plain name then gets the audio_moh directory,
    // while one that already starts with $m is expanded without getting it twice. Other sources
    // such as rtp:5000, and the near miss files:, pass through untouched.
    struct row {
        const char* source;
        const char* expected;
    } rows[] = {{"file:jazz.wav", "audio_moh/jazz.wav"},
                {"file:$m/x.wav", "audio_moh/x.wav"},
                {"rtp:5000", "rtp:5000"},
                {"files:jazz.wav", "files:jazz.wav"},
                {"", ""}};
    for (const row& r : rows) {
        srv_set_moh_file(str("4"), str(r.source), 65536, 4);
        std::string body = last_body();
        EXPECT_EQ(element(body, "MOHFile"), r.expected) << r.source;
        EXPECT_NE(body.find("<MOHDestination>65536</MOHDestination><MOHDelta>4</MOHDelta>"), std::string::npos);
    }
}

// --- writers --------------------------------------------------------------------------

TEST_F(MediaCommandsTest, WritersPutTheirElementsInOrder) {
    log_capture log;
    // The second of the three flags is the loop. Both call ids go into one message, and the second
    // shows that markup characters are escaped.
    srv_set_playfile({str("1"), str("a<b")}, str("$m/x.wav"), true, false, true);
    srv_set_playfile_speed(str("2"), str("v.wav"), false, true, str("-2"));
    // An empty speed leaves the Speed element out, whereas an empty file is still written as an
    // empty PlayFile, which is what tells the reader to stop. PlayAlert is true here although both
    // flags are false.
    srv_set_playfile_speed(str("2"), str(""), false, false, str(""));
    srv_set_playback_speed(str("3"), -4);
    srv_set_recording(str("5"), str("tape"), str("rec/a&b.wav"), true, false);
    srv_set_recording(str("5"), str("tape"), str(""), false, true);
    srv_change_record_filename(str("6"), str("tape"), str("rec/new.wav"));
    srv_delete_file(str("recordings/x.wav"));
    std::vector<std::string> q = take_srv_queue();
    // A hard stop, because the loop below uses the queue's index on the expected array.
    ASSERT_EQ(q.size(), 8u);
    // The null entry skips the recording with a file name: its Duration depends on the settings
    // and has a test of its own below.
    const char* expected[] = {
        "<sns:SetPlayfile><CallID>1</CallID><CallID>a&lt;b</CallID><PlayLoop>false</PlayLoop>"
        "<PlayFile>audio_moh/x.wav</PlayFile><PlayAlert>true</PlayAlert><Cache>true</Cache></sns:SetPlayfile>",
        "<sns:SetPlayfile><CallID>2</CallID><PlayLoop>true</PlayLoop><Cache>false</Cache>"
        "<PlayFile>v.wav</PlayFile><Speed>-2</Speed><PlayAlert>true</PlayAlert></sns:SetPlayfile>",
        "<sns:SetPlayfile><CallID>2</CallID><PlayLoop>false</PlayLoop><Cache>false</Cache>"
        "<PlayFile></PlayFile><PlayAlert>true</PlayAlert></sns:SetPlayfile>",
        "<sns:SetPlaybackSpeed><CallID>3</CallID><Speed>-4</Speed></sns:SetPlaybackSpeed>",
        nullptr,
        "<sns:SetRecording><CallID>5</CallID><ID>tape</ID><RecordCompress>false</RecordCompress>"
        "<RecordFile></RecordFile><Append>true</Append></sns:SetRecording>",
        "<sns:ChangeRecordFilename><CallID>6</CallID><ID>tape</ID><RecordFile>rec/new.wav</RecordFile>"
        "</sns:ChangeRecordFilename>",
        "<sns:DeleteFile><Name>recordings/x.wav</Name></sns:DeleteFile>",
    };
    for (size_t i = 0; i < q.size(); i++)
        if (expected[i]) EXPECT_NE(q[i].find(expected[i]), std::string::npos) << q[i];
    EXPECT_EQ(log.count("Play audio_moh/x.wav"), 1);
    EXPECT_EQ(log.count("Play v.wav"), 1);
    // The count compares whole lines, as the two lines above also begin with this text. Zero means
    // the call with an empty file name logged nothing.
    EXPECT_EQ(log.count("Play "), 0);
}

TEST_F(MediaCommandsTest, RecordingDurationComesFromTheSettings) {
    // The recording limit wins when set: 120 and 7200 give 120. Without it the call limit 7200 is
    // used, and with neither the element is still written, as 0.
    struct row {
        const char* rec;
        const char* call;
        const char* expected;
    } rows[] = {{"120", "7200", "120"}, {"", "7200", "7200"}, {"", "", "0"}};
    for (const row& r : rows) {
        set_setting_raw(s_max_rec_duration, str(r.rec));
        set_setting_raw(s_max_call_duration, str(r.call));
        srv_set_recording(str("5"), str("record"), str("rec/a.wav"), false, false);
        EXPECT_EQ(element(last_body(), "Duration"), r.expected) << r.rec << "/" << r.call;
    }
    // An empty file name ends a recording, so no Duration is sent with it.
    srv_set_recording(str("5"), str("record"), str(""), false, false);
    EXPECT_EQ(last_body().find("Duration"), std::string::npos);
}

TEST_F(MediaCommandsTest, SwitchWritersUseTheirFixedForms) {
    srv_call_mute(str("a&b"), true);
    srv_conf_mute(str("12"), false);
    // Announcement lists are expanded like play lists: $m becomes audio_moh and the two spaces
    // become one.
    srv_play_conference_annoucement(str(""), str("12"), str("$m/beep.wav  x.wav"));
    srv_fax_detection(str("7"), true);
    srv_move_ivr(str("3"), str("4"));
    std::vector<std::string> q = take_srv_queue();
    ASSERT_EQ(q.size(), 5u);
    EXPECT_NE(q[0].find("<sns:CallMute><CallID>a&amp;b</CallID><Mute>true</Mute></sns:CallMute>"), std::string::npos);
    EXPECT_NE(q[1].find("<sns:ConfMute><Conference>12</Conference><Mute>false</Mute></sns:ConfMute>"),
              std::string::npos);
    // Writer and reader must agree on the element name exactly as it is spelled here.
    EXPECT_NE(q[2].find("<sns:PlayConferenceAnnoucement><Conference>12</Conference>"
                        "<Name>audio_moh/beep.wav x.wav</Name></sns:PlayConferenceAnnoucement>"),
              std::string::npos);
    EXPECT_NE(q[3].find("<sns:FaxDetection><CallID>7</CallID><Fax>true</Fax></sns:FaxDetection>"), std::string::npos);
    EXPECT_NE(q[4].find("<sns:MoveIVR><From>3</From><To>4</To></sns:MoveIVR>"), std::string::npos);
}

// --- play-out handlers ------------------------------------------------------------------

TEST_F(MediaCommandsTest, SetPlayfileServesEveryLegThatResolves) {
    // One leg is addressed by slot number and the other by call id. The unknown id between them
    // must be skipped without ending the loop over the remaining ids.
    int a = leg("pa"), c = leg("pc");
    command("<sns:SetPlayfile><CallID>" + std::to_string(a) + "</CallID><CallID>nobody</CallID><CallID>pc</CallID>"
            "<PlayLoop>TRUE</PlayLoop><PlayFile>space5 space2</PlayFile><PlayAlert>true</PlayAlert></sns:SetPlayfile>");
    for (int s : {a, c}) {
        EXPECT_EQ(S(call_ports[s].play_text), "space5 space2");
        EXPECT_TRUE(call_ports[s].player.is_open());
        // TRUE in capitals counts here, unlike in CallMute and FaxDetection, which take only the
        // lower-case word.
        EXPECT_EQ(call_ports[s].play_loop, 1);
        EXPECT_EQ(call_ports[s].play_alert, 1);
        // The command had no Cache element, and a missing flag reads as 0.
        EXPECT_EQ(call_ports[s].play_cache, 0);
    }
    // Slot 2 belongs to neither leg; it shows that the unknown id did not end up on some other
    // slot.
    EXPECT_EQ(call_ports[2].play_text, "");
    // An empty list stops the playback.
    command("<sns:SetPlayfile><CallID>pc</CallID><PlayFile></PlayFile></sns:SetPlayfile>");
    EXPECT_EQ(call_ports[c].play_text, "");
    EXPECT_FALSE(call_ports[c].player.is_open());
    // The stopping command had no PlayLoop, so the loop flag from the first command is cleared
    // rather than kept.
    EXPECT_EQ(call_ports[c].play_loop, 0);
}

// A 16-bit WAV file of that many 10 ms blocks, put into the audio cache as
// the audio file thread would.
void cache_wav(const char* name, int blocks) {
    // WAV numbers are little-endian. Building them byte by byte gives the same file on any host.
    auto le32 = [](uint32_t v) { return std::string{(char)(v & 0xff), (char)((v >> 8) & 0xff), (char)((v >> 16) & 0xff), (char)(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{(char)(v & 0xff), (char)(v >> 8)}; };
    // 10 ms at 8000 samples a second is 80 samples, or 160 bytes at 16 bits, so 10 blocks make
    // 1600 bytes of data.
    uint32_t data = (uint32_t)blocks * 160;
    // The RIFF size counts all that follows its own field: 36 bytes of headers plus the data. The
    // format is uncompressed mono at 8000 Hz, hence 16000 bytes a second.
    std::string w = "RIFF" + le32(36 + data) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) +
                    le32(16000) + le16(2) + le16(16) + "data" + le32(data) + std::string(data, '\x01');
    // The audio file thread shares this cache, so entries are added under its lock.
    mutex_holder h(audio_mutex);
    wav_cache[str(name)].data = B(w);
}

// With speed 1 the last block of a file is its end; paused it never ends.
int blocks_until_end(call_port& leg, int limit) {
    // Counts full blocks until a short one marks the end of the file. Reading moves the player on,
    // so successive calls continue where the last one stopped; the limit keeps a paused player
    // from looping forever.
    for (int n = 0; n < limit; n++)
        if (leg.player.read(160).length() != 160) return n;
    return limit;
}

TEST_F(MediaCommandsTest, SpeedPausesRewindsAndDefaultsToOne) {
    int a = leg("sp");
    cache_wav("speed1.wav", 10);
    cache_wav("speed2.wav", 20);
    // Speed 0 starts the file paused: 30 reads all return full blocks although the file holds only
    // 10.
    command("<sns:SetPlayfile><CallID>sp</CallID><PlayFile>speed1.wav</PlayFile><Speed>0</Speed></sns:SetPlayfile>");
    EXPECT_EQ(blocks_until_end(call_ports[a], 30), 30);
    // A command without a Speed element means normal speed. All 10 blocks are still to come, which
    // shows that the paused reads used up nothing.
    command("<sns:SetPlaybackSpeed><CallID>sp</CallID></sns:SetPlaybackSpeed>");
    EXPECT_EQ(blocks_until_end(call_ports[a], 30), 10);

    command("<sns:SetPlayfile><CallID>sp</CallID><PlayFile>speed2.wav</PlayFile></sns:SetPlayfile>");
    // Five of the 20 blocks are read, so the limit is reached before the end and the player stands
    // in the middle of the file.
    EXPECT_EQ(blocks_until_end(call_ports[a], 5), 5);
    // Backwards past the start stops there, paused.
    command("<sns:SetPlaybackSpeed><CallID>sp</CallID><Speed>-3</Speed></sns:SetPlaybackSpeed>");
    EXPECT_EQ(blocks_until_end(call_ports[a], 40), 40);
    // From the start at double speed, 20 blocks pass in 10 reads.
    command("<sns:SetPlaybackSpeed><CallID>sp</CallID><Speed>2</Speed></sns:SetPlaybackSpeed>");
    EXPECT_EQ(blocks_until_end(call_ports[a], 40), 10);
    // Playback is stopped before the cache entries it was using are erased.
    call_ports[a].set_playfile(str(), false);
    mutex_holder h(audio_mutex);
    wav_cache.erase(str("speed1.wav"));
    wav_cache.erase(str("speed2.wav"));
}

TEST_F(MediaCommandsTest, SetMohFileChangesOnlyWhatIsPresent) {
    int a = leg("moh");
    command("<sns:SetMohFile><CallID>moh</CallID><MOHFile>rtp:5000</MOHFile><MOHDestination>65536</MOHDestination>"
            "<MOHDelta>4</MOHDelta></sns:SetMohFile>");
    call_port& l = call_ports[a];
    EXPECT_EQ(l.moh_file, "rtp:5000");
    EXPECT_EQ(l.moh_target, 65536);
    EXPECT_EQ(l.moh_step, 4);
    EXPECT_TRUE(l.sending_active);
    // A recognisable gain, set by hand, so that the next command, which carries only a step, can
    // be seen to leave it alone.
    l.moh_gain = 30000;
    command("<sns:SetMohFile><CallID>moh</CallID><MOHDelta>-128</MOHDelta></sns:SetMohFile>");
    EXPECT_EQ(l.moh_file, "rtp:5000");
    EXPECT_EQ(l.moh_step, -128);
    EXPECT_EQ(l.moh_target, 65536);
    EXPECT_EQ(l.moh_gain, 30000);
    // An empty file silences at once, whatever the step says.
    command("<sns:SetMohFile><CallID>moh</CallID><MOHFile></MOHFile><MOHDelta>4</MOHDelta></sns:SetMohFile>");
    EXPECT_EQ(l.moh_file, "");
    // The gain drops straight to 0 instead of fading, yet the step sent in the same command is
    // still stored.
    EXPECT_EQ(l.moh_gain, 0);
    EXPECT_EQ(l.moh_step, 4);
}

// --- recordings ---------------------------------------------------------------------------

TEST_F(MediaCommandsTest, RecordingsIntoFilesAreKeptByTheirTextId) {
    // Recordings create real files and directories, so the test works in a scratch directory.
    test_support::scratch_dir dir;
    int a = leg("rec");
    command("<sns:SetRecording><CallID>rec</CallID><ID>record</ID><RecordFile>one/two/call.wav</RecordFile>"
            "<RecordCompress>True</RecordCompress></sns:SetRecording>");
    // The handler creates the missing directories of the path, including nested ones.
    EXPECT_TRUE(is_dir("one/two"));
    call_port& l = call_ports[a];
    ASSERT_EQ(l.recordings.count(str("record")), 1u);
    // The command had no Duration, and 600 is the value used then; the second recording shows an
    // explicit 30 being kept.
    EXPECT_EQ(l.recordings[str("record")].duration, 600);
    EXPECT_EQ(l.recordings[str("record")].compress, 1);
    EXPECT_EQ(l.recordings[str("record")].append, 0);
    EXPECT_TRUE(l.recordings[str("record")].writer.is_open());
    command("<sns:SetRecording><CallID>rec</CallID><ID>tape</ID><RecordFile>tape.wav</RecordFile>"
            "<Duration>30</Duration><Append>true</Append></sns:SetRecording>");
    ASSERT_EQ(l.recordings.size(), 2u);
    EXPECT_EQ(l.recordings[str("tape")].duration, 30);
    EXPECT_EQ(l.recordings[str("tape")].append, 1);
    EXPECT_EQ(l.passthrough, 0u);
    // Stopping one leaves the other running.
    command("<sns:SetRecording><CallID>rec</CallID><ID>tape</ID><RecordFile></RecordFile></sns:SetRecording>");
    // An empty RecordFile removes only the recording with the given ID.
    EXPECT_EQ(l.recordings.size(), 1u);
    EXPECT_EQ(l.recordings.count(str("record")), 1u);
    // Renaming an unknown ID must not create an entry, and renaming an existing one must keep it
    // under its ID. The size therefore stays at 1.
    command("<sns:ChangeRecordFilename><CallID>rec</CallID><ID>nope</ID><RecordFile>x.wav</RecordFile>"
            "</sns:ChangeRecordFilename>");
    command("<sns:ChangeRecordFilename><CallID>rec</CallID><ID>record</ID><RecordFile>cmc/renamed.wav</RecordFile>"
            "</sns:ChangeRecordFilename>");
    EXPECT_EQ(l.recordings.size(), 1u);
    // Capital "SIP:" is a file name, not a recorder.
    command("<sns:SetRecording><CallID>rec</CallID><ID>s</ID><RecordFile>SIP:rec.wav</RecordFile></sns:SetRecording>");
    EXPECT_EQ(l.recordings.count(str("s")), 1u);
    // A recorder call would occupy a second slot. A single used slot proves that SIP: in capitals
    // started none.
    int used = 0;
    for (const call_port& p : call_ports)
        if (!p.is_free()) used++;
    EXPECT_EQ(used, 1);
    // The scratch directory goes at the end of this body, before TearDown runs, so the leg and its
    // open recordings are closed here.
    l.reset();
}

TEST_F(MediaCommandsTest, RecordingToASipTargetCallsTheRecorder) {
    // The recorder has to answer by itself. This intercom tone supplies the Call-Info header that
    // the INVITE is checked for at the end; the brackets are escaped because the pattern sits
    // inside XML.
    load_ringtones(str("<ringtones><tone name=\"intercom\" type=\"intercom\"><vendor type=\"call-info\" ua=\"\">"
                       "&lt;{from-uri}&gt;;answer-after=0</vendor></tone></ringtones>"));
    int a = leg("talker");
    call_port& l = call_ports[a];
    l.local_party = sip_address(str("\"Pbx\" <sip:200@pbx.test>;tag=ours"));
    l.remote_party = sip_address(str("\"Alice\" <sip:100@pbx.test>;tag=theirs"));
    command("<sns:SetRecording><CallID>talker</CallID><ID>r</ID><RecordFile>sip:rec@127.0.0.1:5090</RecordFile>"
            "</sns:SetRecording>");
    // The table held only the talker before the command, so the other slot in use must be the new
    // recorder leg.
    int recorder = -1;
    for (int i = 0; i < call_port_count; i++)
        if (i != a && !call_ports[i].is_free()) recorder = i;
    ASSERT_GE(recorder, 0);
    call_port& r = call_ports[recorder];
    // The call id is generated, so only its form can be checked: eight characters followed by
    // @pbx.
    EXPECT_EQ(r.call_id.length(), 12);
    EXPECT_EQ(S(r.call_id.right(4)), "@pbx");
    EXPECT_EQ(S(r.alert_info), S(call_info_auto_answer));
    // The recorder call takes its identities from the talker's leg with the sides exchanged: its
    // local party is the talker's remote party, Alice at 100, and its remote party is the talker's
    // local party, 200. It needs a new local tag, and the remote tag stays empty until the
    // recorder answers.
    EXPECT_EQ(S(r.local_party.uri().print()), "sip:100@pbx.test");
    EXPECT_EQ(S(r.local_party.display_name()), "Alice");
    EXPECT_FALSE(r.local_party.tag().empty());
    EXPECT_EQ(S(r.remote_party.uri().print()), "sip:200@pbx.test");
    EXPECT_TRUE(r.remote_party.tag().empty());
    // The recorder is attached as a listener of the talker, and no file recording is entered for
    // it.
    EXPECT_EQ(l.listeners, std::set<int>{recorder});
    EXPECT_TRUE(l.recordings.empty());
    ASSERT_FALSE(sent().empty());
    EXPECT_EQ(S(sent().back().first_token), "INVITE");
    EXPECT_NE(S(sent().back().get_header(str("Call-Info"))).find("answer-after=0"), std::string::npos);
}

TEST_F(MediaCommandsTest, RecordingOnAFreeSlotOrWithoutAFreeLegOnlyLogs) {
    log_capture log;
    // 17 is a valid slot number but no leg occupies it, so the command is logged and dropped.
    command("<sns:SetRecording><CallID>17</CallID><ID>r</ID><RecordFile>x.wav</RecordFile></sns:SetRecording>");
    EXPECT_EQ(log.count("Call port is empty for call_id 17"), 1);

    int a = leg("full");
    // Every other slot taken (without sockets).
    for (int i = 0; i < call_port_count - 1; i++)
        ASSERT_GE(allocate_call_port(str(("filler" + std::to_string(i)).c_str()), str("t")), 0);
    // The table is full now, so the recorder call finds no slot. The sips: prefix selects a
    // recorder just as sip: does.
    command("<sns:SetRecording><CallID>full</CallID><ID>r</ID><RecordFile>sips:rec@127.0.0.1</RecordFile>"
            "</sns:SetRecording>");
    // The call id in the log line is generated, so the line is recognised by its beginning and its
    // @pbx part instead of its full text.
    int cannot = 0;
    for (const std::string& line : log.lines())
        if (line.rfind("Cannot allocate Call-ID ", 0) == 0 && line.find("@pbx") != std::string::npos) cannot++;
    EXPECT_EQ(cannot, 1);
    EXPECT_TRUE(call_ports[a].listeners.empty());
}

TEST_F(MediaCommandsTest, DeleteFileGoesToTheAudioFileThread) {
    command("<sns:DeleteFile><Name>recordings/msg1.wav</Name></sns:DeleteFile>");
    // The handler only queues the deletion. Removing the file is left to the audio file thread, so
    // the test looks at the request and not at the disk.
    auto q = queued_audio_requests();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].first, (int)audio_delete);
    EXPECT_EQ(q[0].second, "recordings/msg1.wav");
}

TEST_F(MediaCommandsTest, FileNamesThatLeaveTheWorkingDirectoryAreRefused) {
    test_support::scratch_dir dir;
    int a = leg("path");
    int other = leg("other");
    // A mixer exists only while a leg belongs to the conference; without this one the announcement
    // commands below would have nothing to act on.
    call_ports[other].set_conference(31);
    call_port& l = call_ports[a];
    // The names cover a leading parent step, an absolute path, a climb hidden in the middle, a
    // bare parent and backslashes. For example, a/../../b.wav goes down one level and up two,
    // ending one above the start.
    const char* tricks[] = {"../outside.wav", "/etc/passwd", "a/../../b.wav", "..", "x/..\\..\\y"};
    for (const char* t : tricks) {
        log_capture log;
        std::string name = t;
        // A refused play file plays as an empty one: the list still ends.
        l.play_alert = 1;
        command("<sns:SetPlayfile><CallID>path</CallID><PlayFile>" + name + " space1</PlayFile>"
                "<PlayAlert>true</PlayAlert></sns:SetPlayfile>");
        // Playback is driven by hand here: one block is fetched so that the player gets past the
        // refused first name and opens the next.
        l.media_started = 1;
        l.next_media_block(codec_linear);
        for (const auto& r : queued_audio_requests()) EXPECT_EQ(r.second.find(".."), std::string::npos) << r.second;
        EXPECT_TRUE(l.player.is_open()) << t;   // space1, the next name
        command("<sns:SetMohFile><CallID>path</CallID><MOHFile>" + name + "</MOHFile></sns:SetMohFile>");
        EXPECT_EQ(S(l.moh_file), "") << t;
        command("<sns:SetRecording><CallID>path</CallID><ID>r</ID><RecordFile>" + name + "/z.wav</RecordFile>"
                "</sns:SetRecording>");
        EXPECT_TRUE(l.recordings.empty()) << t;
        command("<sns:DeleteFile><Name>" + name + "</Name></sns:DeleteFile>");
        command("<sns:PlayConferenceAnnoucement><Conference>31</Conference><Name>" + name +
                "</Name></sns:PlayConferenceAnnoucement>");
        EXPECT_FALSE(find_confmix(31)->announcer.is_open()) << t;
        // Five commands per name, for play-out, music on hold, recording, deletion and
        // announcement, must log one refusal each. Lines beginning with "WAV: " are left out of
        // the count.
        int refused = 0;
        for (const std::string& line : log.lines())
            if (line.find(": Refusing file name ") != std::string::npos && line.rfind("WAV: ", 0) != 0) refused++;
        EXPECT_EQ(refused, 5) << t;
        // Stops space1 so that an open player in the next round can only come from that round's
        // own command.
        l.set_playfile(str(), false);
    }
    // Nothing clears the requests between rounds, so this single check covers the deletions of all
    // five names.
    for (const auto& r : queued_audio_requests()) EXPECT_NE(r.first, (int)audio_delete) << r.second;
    EXPECT_FALSE(is_dir(".."  "/z.wav"));
    // A rename to a name outside is refused too; the recording keeps going.
    command("<sns:SetRecording><CallID>path</CallID><ID>r</ID><RecordFile>in.wav</RecordFile></sns:SetRecording>");
    log_capture log;
    command("<sns:ChangeRecordFilename><CallID>path</CallID><ID>r</ID><RecordFile>../out.wav</RecordFile>"
            "</sns:ChangeRecordFilename>");
    EXPECT_EQ(log.count("RecordFile: Refusing file name ../out.wav"), 1);
    // Closes in.wav, which the refused rename left recording, before the scratch directory goes.
    l.reset();
}

// --- conference and leg switches --------------------------------------------------------

TEST_F(MediaCommandsTest, FlagsAreTrueOnlyWhenExactlyTrue) {
    int a = leg("flags");
    call_port& l = call_ports[a];
    struct row {
        const char* text;
        int expected;
    } rows[] = {{"true", 1}, {"True", 0}, {"TRUE", 0}, {"1", 0}, {"", 0}};
    for (const row& r : rows) {
        // Both flags start at the opposite of the expected value, so a command that was ignored
        // would fail the check too. For "true" they start at 0, for the other texts at 1.
        l.conference_mute = l.fax_detection = (uint8_t)(1 - r.expected);
        command(std::string("<sns:CallMute><CallID>flags</CallID><Mute>") + r.text + "</Mute></sns:CallMute>");
        command(std::string("<sns:FaxDetection><CallID>flags</CallID><Fax>") + r.text + "</Fax></sns:FaxDetection>");
        EXPECT_EQ(l.conference_mute, r.expected) << r.text;
        EXPECT_EQ(l.fax_detection, r.expected) << r.text;
    }
}

TEST_F(MediaCommandsTest, ConferenceSwitchesNeedAMixer) {
    int a = leg("conf");
    // No leg has joined conference 40 yet. The commands must not create a mixer as a side effect,
    // because one appears only when a leg joins.
    command("<sns:ConfMute><Conference>40</Conference><Mute>true</Mute></sns:ConfMute>");
    command("<sns:PlayConferenceAnnoucement><Conference>40</Conference><Name>space1</Name>"
            "</sns:PlayConferenceAnnoucement>");
    EXPECT_EQ(find_confmix(40), nullptr);
    call_ports[a].set_conference(40);
    command("<sns:ConfMute><Conference>40</Conference><Mute>true</Mute></sns:ConfMute>");
    EXPECT_EQ(find_confmix(40)->muted, 1);
    command("<sns:PlayConferenceAnnoucement><Conference>40</Conference><Name>space1 space2</Name>"
            "</sns:PlayConferenceAnnoucement>");
    EXPECT_TRUE(find_confmix(40)->announcer.is_open());
    // The first name has gone to the announcer, and only the names still to be played remain in
    // the list.
    EXPECT_EQ(find_confmix(40)->announcements, "space2");
}

TEST_F(MediaCommandsTest, MoveIvrHandsTheMediaOverBetweenLegsInUse) {
    test_support::scratch_dir dir;
    int from = leg("ivr-from"), to = leg("ivr-to"), peer = leg("peer");
    call_port& f = call_ports[from];
    call_port& t = call_ports[to];
    f.play_loop = 1;
    f.set_playfile(str("space5"), false);
    f.set_moh_file(str("rtp:5002"));
    // The gain is set directly so that its move to the other leg can be recognised by value.
    f.moh_gain = 1000;
    f.set_recording(str("tape"), str("tape.wav"), false, 60, false);
    f.set_conference(50);
    f.set_dialog_timeout(60000, str("menu"), str("arg"));
    // The target sends its audio to a peer beforehand. The move has to undo this on both sides, in
    // the target's destination list and in the peer's slots that name the target as source.
    t.add_rtp_destination(peer);

    // Out of range or free slots: nothing.
    for (const std::string& bad : {std::string("<From>600</From><To>") + std::to_string(to) + "</To>",
                                   "<From>" + std::to_string(from) + "</From><To>-1</To>",
                                   "<From>" + std::to_string(from) + "</From><To>300</To>"}) {
        command("<sns:MoveIVR>" + bad + "</sns:MoveIVR>");
        // 600 and -1 lie outside the table, while 300 is inside it but free. In all three cases
        // neither leg may be touched.
        EXPECT_EQ(t.play_text, "");
        EXPECT_EQ(call_ports[300].conference_id, 0);
    }
    command("<sns:MoveIVR><From>" + std::to_string(from) + "</From><To>" + std::to_string(to) + "</To></sns:MoveIVR>");
    EXPECT_EQ(S(t.play_text), "space5");
    EXPECT_TRUE(t.player.is_open());
    EXPECT_EQ(t.play_loop, 1);
    EXPECT_EQ(S(t.moh_file), "rtp:5002");
    EXPECT_EQ(t.moh_gain, 1000);
    EXPECT_EQ(t.recordings.count(str("tape")), 1u);
    EXPECT_EQ(t.conference_id, 50);
    // The source leg is not taken out of the conference by the move, so both legs are members now.
    EXPECT_EQ(find_confmix(50)->members.size(), 2u);
    EXPECT_TRUE(t.rtp_destinations.empty());
    for (const media_slot& s : call_ports[peer].media_slots) EXPECT_NE(s.source, to);
    ASSERT_EQ(t.dialog_timers.count(str("menu")), 1u);
    // The callback carries its slot as text, so it has to be rebuilt for the new leg. With the old
    // number the time-out would be reported for the leg the media came from.
    callback cb = t.dialog_timers[str("menu")].pending_callback();
    EXPECT_EQ(S(cb.text1), std::to_string(to));
    EXPECT_EQ(S(cb.text2), "menu");
    EXPECT_EQ(S(cb.text3), "arg");
    // The moved timer keeps its original due time; starting it afresh would give the caller
    // another full 60000.
    EXPECT_EQ(t.dialog_timers[str("menu")].due_time(), f.dialog_timers[str("menu")].due_time());
    // Both legs are reset while the scratch directory still exists, since the recording has an
    // open file in it.
    f.reset();
    t.reset();
}

// Music on hold from a file reaches the leg's output at the file's level
// once the fade is over, and the fade starts from silence.
TEST_F(MediaCommandsTest, MusicOnHoldPlaysAtTheFilesLevelAfterTheFade) {
    std::string w;
    {
        auto le32 = [](uint32_t v) { return std::string{(char)(v & 0xff), (char)((v >> 8) & 0xff), (char)((v >> 16) & 0xff), (char)(v >> 24)}; };
        auto le16 = [](uint16_t v) { return std::string{(char)(v & 0xff), (char)(v >> 8)}; };
        std::string pcm;
        // One second of samples alternating between 12000 and -12000. Whatever part of it a block
        // holds, its peak is 12000 times the current gain.
        for (int i = 0; i < 8000; i++) pcm += le16((uint16_t)(int16_t)(i % 2 ? 12000 : -12000));
        w = "RIFF" + le32(36 + (uint32_t)pcm.size()) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) +
            le32(16000) + le16(2) + le16(16) + "data" + le32((uint32_t)pcm.size()) + pcm;
    }
    {
        mutex_holder h(audio_mutex);
        wav_cache[str("audio_moh/level.wav")].data = B(w);
    }
    int a = leg("level");
    // The file name matches the cache key above, so the music is already in memory when the first
    // block is asked for.
    command("<sns:SetMohFile><CallID>level</CallID><MOHFile>audio_moh/level.wav</MOHFile>"
            "<MOHDestination>65536</MOHDestination><MOHDelta>64</MOHDelta></sns:SetMohFile>");
    // The largest absolute sample of a 16-bit block, which is two bytes for each sample.
    auto peak = [](const str& pcm) {
        int p = 0;
        const int16_t* s = (const int16_t*)pcm.data();
        for (int i = 0; i < pcm.length() / 2; i++) p = std::max(p, std::abs((int)s[i]));
        return p;
    };
    std::vector<int> peaks;
    for (int n = 0; n < 30; n++) peaks.push_back(peak(call_ports[a].next_media_block(codec_linear)));
    // 64 a sample: full gain after 1024 samples, the 13th block.
    EXPECT_LT(peaks[0], 2000);
    // A block has 80 samples, so after the first one the gain is 80 * 64 = 5120 of 65536 and the
    // peak about 940, under the 2000 allowed. Block 20 lies well past the end of the fade and must
    // show the file's full level.
    EXPECT_EQ(peaks[20], 12000);
    EXPECT_EQ(peaks[29], 12000);
    // The same in the leg's PCMU, as a peer decodes it.
    codec_state decoder;
    str encoded = call_ports[a].next_media_block(codec_ulaw);
    // PCMU takes one byte for each sample, so 10 ms make 80 bytes.
    EXPECT_EQ(encoded.length(), 80);
    // PCMU is lossy, so the decoded peak can only come near 12000.
    EXPECT_NEAR(peak(codec_decode(decoder, codec_ulaw, encoded, true)), 12000, 600);
    // The leg lets go of the music before its cache entry is erased.
    call_ports[a].set_moh_file(str());
    mutex_holder h(audio_mutex);
    wav_cache.erase(str("audio_moh/level.wav"));
}
