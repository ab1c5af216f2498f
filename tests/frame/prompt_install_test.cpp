// The start-up copy of the shipped prompts: missing files are copied, a
// file already in the working directory is never replaced.
#include "frame/prompt_install.h"

#include <sys/stat.h>

#include "frame/command_line.h"
#include "frame_fixture.h"

namespace {

std::string notes_text(const std::vector<prompt_note>& notes) {
    std::string out;
    for (const prompt_note& n : notes) out += S(n.text) + "\n";
    return out;
}

TEST(prompt_install, copies_what_is_missing_and_keeps_what_is_there) {
    frame_scratch_dir dir;
    const std::string src = dir.path() + "/shipped";
    put(src + "/audio_en/bi_1.wav", "RIFF-one");
    put(src + "/audio_en/mb_beep.wav", "RIFF-shipped");
    put(src + "/audio_en/aa_sales.wav", "RIFF-shipped-sales");
    put(src + "/audio_en/readme.txt", "not a prompt");
    put(src + "/audio_en/.hidden.wav", "a hidden file");
    put(src + "/audio_moh/moh.wav", "RIFF-music");
    put(src + "/other/x.wav", "not a prompt folder");
    mkdir((src + "/audio_de").c_str(), 0755);
    // The user's own files: a recording and an empty file (a prompt silenced
    // on purpose).
    put("audio_en/aa_sales.wav", "RIFF-own");
    put("audio_en/mb_beep.wav", "");

    std::vector<prompt_note> notes;
    EXPECT_EQ(install_prompt_files(str(src.c_str()), notes), 2);
    EXPECT_EQ(slurp("audio_en/bi_1.wav"), "RIFF-one");
    EXPECT_EQ(slurp("audio_moh/moh.wav"), "RIFF-music");
    EXPECT_EQ(slurp("audio_en/aa_sales.wav"), "RIFF-own");
    EXPECT_EQ(slurp("audio_en/mb_beep.wav"), "");
    EXPECT_FALSE(exists("audio_en/readme.txt"));
    EXPECT_FALSE(exists("audio_en/.hidden.wav"));
    EXPECT_FALSE(exists("other"));
    EXPECT_TRUE(exists("audio_de"));
    EXPECT_FALSE(exists("audio_en/.copy-bi_1.wav")) << "the temporary file stays behind";
    EXPECT_NE(notes_text(notes).find("Prompts: copied 2 files from " + src), std::string::npos) << notes_text(notes);

    // A second start copies nothing and changes nothing.
    notes.clear();
    put("audio_en/bi_1.wav", "RIFF-changed-by-the-user");
    EXPECT_EQ(install_prompt_files(str(src.c_str()), notes), 0);
    EXPECT_EQ(slurp("audio_en/bi_1.wav"), "RIFF-changed-by-the-user");
}

TEST(prompt_install, a_missing_source_is_noted_and_copies_nothing) {
    frame_scratch_dir dir;
    std::vector<prompt_note> notes;
    EXPECT_EQ(install_prompt_files(str("/nonexistent/prompts"), notes), 0);
    EXPECT_EQ(notes_text(notes), "Prompts: no prompt folder /nonexistent/prompts\n");
    EXPECT_FALSE(exists("audio_en"));
}

// A link in the shipped folder is not followed: only regular files are
// copied, so a crafted folder cannot pull in another file of the host.
TEST(prompt_install, links_are_not_followed) {
    frame_scratch_dir dir;
    const std::string src = dir.path() + "/shipped";
    put(dir.path() + "/secret", "private");
    put(src + "/audio_en/bi_1.wav", "RIFF-one");
    ASSERT_EQ(symlink((dir.path() + "/secret").c_str(), (src + "/audio_en/bi_2.wav").c_str()), 0);
    std::vector<prompt_note> notes;
    EXPECT_EQ(install_prompt_files(str(src.c_str()), notes), 1);
    EXPECT_FALSE(exists("audio_en/bi_2.wav"));
    EXPECT_NE(notes_text(notes).find("Prompts: cannot copy"), std::string::npos) << notes_text(notes);
}

TEST(prompt_install, option_is_made_absolute_when_read) {
    frame_scratch_dir dir;
    const char* args[] = {"tolvard", "--prompts", "build/audio"};
    command_options o = parse_command_line(3, args);
    EXPECT_EQ(o.exit_code, -1);
    EXPECT_EQ(S(o.prompt_source), dir.path() + "/build/audio");
    const char* abs_args[] = {"tolvard", "--prompts", "/opt/audio"};
    EXPECT_EQ(S(parse_command_line(3, abs_args).prompt_source), "/opt/audio");
}

}  // namespace
