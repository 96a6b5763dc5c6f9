// The control's playing checked against the giflib reference: frame delays and
// looping differ from a browser only as the table of deliberate differences in
// compose/tests/ComposeOracleTest.cpp says.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "animator/GifAnimator.h"
#include "compose/tests/reference/GiflibComposer.h"
#include "gif/GifImage.h"
#include "platform/Stream.h"

using namespace vex;

TEST(ComposeOracle, DelaysAndLoopingDifferOnlyAsTheTableSays) {
    const std::string root = std::string(VEXAMO_SHARED_DIR) + "/corpus/gif/";
    const std::vector<std::string> files = vex::test::CorpusGifFiles(root);
    if (files.empty()) GTEST_SKIP() << "shared corpus absent";
    TGIFAnimator animator;
    int checked = 0;
    for (const std::string& name : files) {
        const std::vector<uint8_t> bytes = ReadFileBytes(root + name);
        vex::test::TGiflibComposer ref(bytes);
        if (!ref.Ok() || ref.FrameCount() < 2) continue;
        TGIFImage image;
        try {
            TMemoryStream s(bytes);
            image.LoadGifStream(s);
        } catch (const std::exception&) {
            continue;  // the frame comparison reports it
        }
        try {
            animator.SetImage(&image);  // copying sizes every frame; a frame without colours cannot be
        } catch (const std::exception&) {
            continue;  // row "no colour table"
        }
        for (int i = 0; i < animator.Image()->FrameCount() && i < ref.FrameCount(); ++i) {
            try {
                animator.SetFrameIndex(i);
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << " frame " << i << ": " << e.what();
                continue;
            }
            const int browser = ref.DelayMs(i);
            // Row "delay clamp": ours is the file's delay clamped to 50 ms .. 10 s.
            EXPECT_EQ(static_cast<int>(animator.FrameDelay()), std::clamp(browser, 50, 10000))
                << name << " frame " << i;
        }
        // Row "looping": the control keeps playing whatever the count says.
        EXPECT_TRUE(animator.Loop());
        ++checked;
    }
    EXPECT_GT(checked, 0);
}
