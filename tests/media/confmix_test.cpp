// The conference mixer: who hears what, clipping, the speech gate, the
// queue limit, mutes, announcements, the tick schedule, and joining and
// leaving through call_port::set_conference.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/codec_table.h"
#include "config/settings.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/conference_feed.h"
#include "media/confmix.h"
#include "media/leg_media.h"
#include "sipserver/pending_packet.h"
#include "core/server_lock.h"

namespace {

// Drives the conference mixer by hand with pieces of one constant value, so that one sample is
// enough to check a mix. A piece is 80 little-endian 16-bit samples, 10 ms of sound. add_samples
// or conference_receive queues it for a member, mix_step() makes one step of the mix, and heard()
// takes the result out of a leg's media slots. The legs, the map and the mixers are process-wide,
// so the fixture clears them and holds srv_run_mutex for the length of a test.
str piece(int value) {
    std::vector<char> b(160);
    for (int i = 0; i < 80; i++) {
        uint16_t u = (uint16_t)(int16_t)value;
        b[2 * i] = (char)(u & 0xff);
        b[2 * i + 1] = (char)(u >> 8);
    }
    return str(b.data(), 160);
}

// The bytes are joined unsigned and then narrowed to 16 bits, which brings the sign back: 0x0c and
// 0xfe make 0xfe0c, which is -500. With plain char the low byte could sign-extend and spoil the
// high one.
int first_sample(const str& pcm) {
    const unsigned char* p = (const unsigned char*)pcm.data();
    return (int16_t)(uint16_t)(p[0] | (p[1] << 8));
}

class ConfmixTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Held until TearDown, so that no other thread taking this lock runs between two steps of
        // a test.
        srv_run_mutex.lock();
        register_codecs();
        empty();
        old_timeout = get_setting(s_timeout_conference);
    }
    void TearDown() override {
        set_setting_raw(s_timeout_conference, old_timeout);
        empty();
        // Resetting the last member already removes a mixer; this takes care of those left without
        // a leg.
        clear_confmixs();
        srv_run_mutex.unlock();
    }
    static void empty() {
        for (call_port& leg : call_ports)
            if (!leg.is_free()) leg.reset();
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        // The timer and its due time are cleared together, so that the next test finds neither a
        // pending batch nor a due time without its timer.
        rtp_batch_timer.cancel();
        rtp_batch_due = rtimestamp();
    }
    static int leg(const char* call_id) {
        int slot = allocate_call_port(str(call_id), str("tag"));
        EXPECT_GE(slot, 0);
        call_ports[slot].init(str(call_id));
        return slot;
    }
    // The mix pieces queued for a member, first sample of each.
    static std::vector<int> heard(int slot) {
        std::vector<int> out;
        for (media_slot& s : call_ports[slot].media_slots) {
            // The mix for a member sits in the slot whose source is the member's own number; slots
            // of other kinds are passed over.
            if (s.source != slot || s.kind != media_slot_conference) continue;
            // The frames form a ring: head equal to tail means empty, and the index wraps at
            // capacity.
            for (int at = s.head; at != s.tail; at = (at + 1) % media_slot::capacity) {
                EXPECT_EQ(s.codecs[at], codec_linear);
                out.push_back(first_sample(s.frames[at]));
            }
            // Empties the ring, so the next call returns just the pieces mixed since this one.
            s.head = s.tail = 0;
        }
        return out;
    }

    str old_timeout;
};

}  // namespace

TEST_F(ConfmixTest, EachMemberHearsTheOthersAndAnIdleMemberTheWholeSum) {
    int x = leg("x"), y = leg("y"), z = leg("z"), w = leg("w");
    for (int s : {x, y, z, w}) call_ports[s].set_conference(5);
    confmix* m = find_confmix(5);
    ASSERT_NE(m, nullptr);
    m->add_samples(x, piece(100));
    m->add_samples(y, piece(200));
    m->add_samples(z, piece(400));
    m->mix_step();
    // The sum is 100 + 200 + 400 = 700, and a member gets it less its own part: x 600, y 500, z
    // 300. w queued nothing and gets all 700.
    EXPECT_EQ(heard(x), std::vector<int>{600});
    EXPECT_EQ(heard(y), std::vector<int>{500});
    EXPECT_EQ(heard(z), std::vector<int>{300});
    EXPECT_EQ(heard(w), std::vector<int>{700});
    // Nothing queued in the next step: every member hears silence.
    m->mix_step();
    EXPECT_EQ(heard(x), std::vector<int>{0});
}

TEST_F(ConfmixTest, SumsAreClippedToTheSixteenBitRange) {
    struct row {
        int a, b, expected;
    } rows[] = {{30000, 30000, 32767}, {-30000, -30000, -32768}, {20000, -30000, -10000}};
    for (const row& r : rows) {
        int a = leg("a"), b = leg("b"), idle = leg("idle");
        for (int s : {a, b, idle}) call_ports[s].set_conference(9);
        confmix* m = find_confmix(9);
        ASSERT_NE(m, nullptr);
        m->add_samples(a, piece(r.a));
        m->add_samples(b, piece(r.b));
        m->mix_step();
        // The idle leg is the one to check, since it hears both speakers: 60000 is cut to 32767
        // and -60000 to -32768, while 20000 - 30000 stays -10000. The speakers hear just each
        // other and would not reach the limit.
        EXPECT_EQ(heard(idle), std::vector<int>{r.expected}) << r.a << " + " << r.b;
        // Frees the three legs, and the mixer goes with its last member. The next row thus gets a
        // new mixer with no levels carried over.
        empty();
        EXPECT_EQ(find_confmix(9), nullptr);
    }
}

TEST_F(ConfmixTest, SpeechGateHoldsBackAQuietEchoAndItsThresholdDecaysTo1024) {
    confmix_member m;
    m.heard_level = 8000;
    m.gate_threshold = 1030;
    // Peak 1000 under a conference heard at 8000: the echo of it.
    EXPECT_FALSE(confmix_gate(m, 1000));
    EXPECT_EQ(m.input_level, 125);               // (7*0 + 1000) / 8
    EXPECT_EQ(m.gate_threshold, 1029);           // 2047*1030/2048
    // Integer division takes 1 off per call here, so 1029 reaches 1024 after five calls. The other
    // fifteen show that it goes no lower.
    for (int i = 0; i < 20; i++) confmix_gate(m, 1000);
    EXPECT_EQ(m.gate_threshold, 1024);
    // Loud speech passes, and a level far above the threshold raises it.
    confmix_member loud;
    loud.input_level = 9000;
    // Raises the threshold by 256/255 from its starting value of 1024.
    EXPECT_TRUE(confmix_gate(loud, 9000));
    EXPECT_EQ(loud.gate_threshold, 1028);        // 256*1024/255
    // A quiet conference lets anything through.
    confmix_member quiet;
    quiet.heard_level = 1023;
    EXPECT_TRUE(confmix_gate(quiet, 10));
    // Falling input decays by 1/128.
    confmix_member falling;
    // A level rises by an eighth of the difference but falls by 1/128, so it outlasts short
    // pauses. One silent call takes 1280 to 1270; at the rising rate it would be 1120.
    falling.input_level = 1280;
    confmix_gate(falling, 0);
    EXPECT_EQ(falling.input_level, 1270);        // 127*1280/128
}

TEST_F(ConfmixTest, PeakIsTheLargestSignedSampleOrZero) {
    // The peak starts at 0 and compares signed values, so a piece with negative samples alone
    // counts as silent.
    EXPECT_EQ(confmix_peak(piece(-500)), 0);
    EXPECT_EQ(confmix_peak(piece(321)), 321);
}

TEST_F(ConfmixTest, AtMostSixPiecesQueueAndOddPiecesAreIgnored) {
    int a = leg("a"), b = leg("b"), outsider = leg("o");
    call_ports[a].set_conference(3);
    call_ports[b].set_conference(3);
    confmix* m = find_confmix(3);
    // The seventh piece finds six waiting and is the one dropped; the six already queued stay.
    for (int i = 1; i <= 7; i++) m->add_samples(a, piece(i));
    EXPECT_EQ(m->members[a].queued(), 6);
    // A piece must be exactly 160 bytes, and this one has 5.
    m->add_samples(a, str("short"));
    m->add_samples(outsider, piece(5));
    EXPECT_EQ(m->members[a].queued(), 6);
    // Pieces from a leg outside the conference must not make it a member.
    EXPECT_EQ(m->members.count(outsider), 0u);
    std::vector<int> got;
    for (int i = 0; i < 7; i++) {
        m->mix_step();
        for (int v : heard(b)) got.push_back(v);
    }
    // The six pieces come out in the order they went in. The seventh step has nothing left to mix
    // and gives 0.
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6, 0}));
}

TEST_F(ConfmixTest, MutesKeepModeratorsOrLeaveOneMemberOut) {
    int mod = leg("mod"), guest = leg("guest"), ear = leg("ear");
    for (int s : {mod, guest, ear}) call_ports[s].set_conference(4);
    call_ports[mod].moderator = 1;
    confmix* m = find_confmix(4);
    relay_packet p;
    p.codec = codec_ulaw;

    m->muted = 1;
    EXPECT_FALSE(conference_wants_audio(call_ports[guest]));
    // The packet supplies the codec, and the decoded samples come separately as the last argument.
    conference_receive(call_ports[mod], p, piece(100));
    conference_receive(call_ports[guest], p, piece(1000));
    m->mix_step();
    // With the conference muted, the guest's 1000 is missing from the mix and the moderator's 100
    // remains.
    EXPECT_EQ(heard(ear), std::vector<int>{100});
    EXPECT_EQ(heard(guest), std::vector<int>{100});
    // The moderator is the one speaker left, so the sum less its own part is 0.
    EXPECT_EQ(heard(mod), std::vector<int>{0});

    m->muted = 0;
    call_ports[guest].conference_mute = 1;
    // 320 bytes are cut into two pieces, one for each of the next two steps.
    conference_receive(call_ports[mod], p, piece(100) + piece(100));
    conference_receive(call_ports[guest], p, piece(1000));
    m->mix_step();
    EXPECT_EQ(heard(ear), std::vector<int>{100});
    EXPECT_EQ(heard(guest), std::vector<int>{100});   // still hears the conference
    m->mix_step();
    EXPECT_EQ(heard(ear), std::vector<int>{100});     // the second piece of the packet
}

TEST_F(ConfmixTest, EndOfAMembersTelephoneEventResetsIt) {
    int a = leg("a");
    call_ports[a].set_conference(6);
    confmix* m = find_confmix(6);
    m->add_samples(a, piece(3000));
    ASSERT_EQ(m->members[a].queued(), 1);
    relay_packet event;
    event.codec = codec_dtmf;
    // An RTP telephone event: event 5, the end bit 0x80 in the second byte, then the duration. The
    // length is given because the payload contains a zero byte.
    event.payload = str("\x05\x80\x00\xa0", 4);
    conference_receive(call_ports[a], event, str());
    // The end of the event drops the samples already waiting as well as the level, so the member
    // starts afresh.
    EXPECT_EQ(m->members[a].queued(), 0);
    EXPECT_EQ(m->members[a].input_level, 0);
}

TEST_F(ConfmixTest, AnnouncementsQueueAndPlayOneAfterAnother) {
    int a = leg("a");
    call_ports[a].set_conference(8);
    confmix* m = find_confmix(8);
    m->add_announcement(str("space1 space2"));
    EXPECT_TRUE(m->announcer.is_open());
    // The first file is opened at once and leaves the list, which holds just the files still
    // waiting.
    EXPECT_EQ(m->announcements, "space2");
    m->add_announcement(str("space3"));
    EXPECT_EQ(m->announcements, "space2 space3");
    // space1 is ten 10 ms blocks; the eleventh step switches files.
    for (int i = 0; i < 10; i++) m->mix_step();
    // All ten blocks are played, but the end of the file is not noticed until a step asks for
    // another.
    EXPECT_EQ(m->announcements, "space2 space3");
    m->mix_step();
    EXPECT_TRUE(m->announcer.is_open());
    EXPECT_EQ(m->announcements, "space3");
    for (int i = 0; i < 21; i++) m->mix_step();
    EXPECT_EQ(m->announcements, "");
    // An empty list with an open file means that the last announcement is playing.
    EXPECT_TRUE(m->announcer.is_open());
    for (int i = 0; i < 31; i++) m->mix_step();
    // Nothing is waiting when space3 ends, so the announcer is closed.
    EXPECT_FALSE(m->announcer.is_open());
}

TEST_F(ConfmixTest, TicksRunTwentyMillisecondsApartAndRestartAfterAStall) {
    int a = leg("a");
    rtimestamp before = rtimestamp::now();
    call_ports[a].set_conference(2);
    confmix* m = find_confmix(2);
    ASSERT_TRUE(m->tick_timer.is_running());
    rtimestamp first = m->tick_timer.due_time();
    EXPECT_GE((first - before).ns(), rtimestamp::from_ms(20).ns());
    EXPECT_LE((first - before).ns(), rtimestamp::from_ms(60).ns());

    // Each tick mixes two steps and moves the due time on by 20 ms.
    m->add_samples(a, piece(10));
    // Called directly in place of the timer. It takes the conference number and not a pointer, so
    // a late tick can find that its mixer is gone.
    confmix::next_sample(2);
    // The new due time is counted from the old one and not from the clock, so ticks do not drift
    // with the time a mix takes.
    EXPECT_EQ((m->tick_timer.due_time() - first).ns(), rtimestamp::from_ms(20).ns());
    // The member receives two pieces per tick.
    int queued = 0;
    // Adding the capacity keeps the count right when tail has wrapped below head.
    for (media_slot& s : call_ports[a].media_slots)
        if (s.kind == media_slot_conference) queued = (s.tail - s.head + media_slot::capacity) % media_slot::capacity;
    EXPECT_EQ(queued, 2);

    // A 50 ms stall: the next tick is due at once, then 20 ms apart again.
    m->next_tick = rtimestamp::now() - rtimestamp::from_ms(50);
    rtimestamp stalled_at = rtimestamp::now();
    confmix::next_sample(2);
    rtimestamp restart = m->tick_timer.due_time();
    // Moving on by 20 ms from the old time would give a tick 30 ms in the past. The schedule
    // starts again at the present instead, so missed ticks are not made up in a burst.
    EXPECT_GE(restart.ns(), stalled_at.ns());
    EXPECT_LE((restart - stalled_at).ns(), rtimestamp::from_ms(15).ns());
    confmix::next_sample(2);
    EXPECT_EQ((m->tick_timer.due_time() - restart).ns(), rtimestamp::from_ms(20).ns());

    // A tick for a removed mixer does nothing.
    confmix::next_sample(12345);
}

TEST_F(ConfmixTest, JoiningAndLeavingCreatesAndRemovesTheMixer) {
    set_setting_raw(s_timeout_conference, str("5"));
    // Mixers are counted against this number, so the checks do not depend on there being none at
    // the start.
    int before = count_confmixs();
    int a = leg("a"), b = leg("b");
    call_ports[a].set_conference(11);
    call_ports[b].set_conference(11);
    // The second leg joins the mixer that the first one created.
    EXPECT_EQ(count_confmixs(), before + 1);
    EXPECT_EQ(call_ports[a].media_timeout, 10u);   // below 10 counts as 10
    EXPECT_EQ(call_ports[a].passthrough, 0u);
    EXPECT_TRUE(call_ports[a].sending_active);
    // Moving to another conference leaves the first.
    call_ports[a].set_conference(12);
    EXPECT_EQ(find_confmix(11)->members.size(), 1u);
    EXPECT_EQ(count_confmixs(), before + 2);
    call_ports[b].set_conference(0);
    // Conference 0 means none. b was the last member of 11, so its mixer goes too.
    EXPECT_EQ(find_confmix(11), nullptr);
    int slots = 0;
    for (const media_slot& s : call_ports[b].media_slots)
        if (s.source >= 0) slots++;
    // A leg that has left keeps no media slot with a source, so no old mix is left for it to play.
    EXPECT_EQ(slots, 0);
    // Releasing the last member removes its mixer.
    release_call_port(a);
    EXPECT_EQ(find_confmix(12), nullptr);
    EXPECT_EQ(count_confmixs(), before);
}

TEST_F(ConfmixTest, ClearRemovesEveryMixer) {
    int a = leg("a");
    call_ports[a].set_conference(21);
    clear_confmixs();
    EXPECT_EQ(count_confmixs(), 0);
    // The leg must forget its number as well, or it would still claim a conference that has no
    // mixer.
    EXPECT_EQ(call_ports[a].conference_id, 0);
}
