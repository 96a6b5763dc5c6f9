// Pack preview: the start picture, the ".gif" rule that chooses between a file of
// the image folder and a built-in picture, silent failures that keep the previous
// picture, and the end of the animation when the window closes.
#include <gtest/gtest.h>

#include <QTest>

#include <sys/stat.h>

#include "animator/GifAnimator.h"
#include "app/tests/AppTestSupport.h"
#include "app/uMain.h"
#include "gif/GifImage.h"
#include "platform/Resources.h"

namespace vex {
void RegisterPreviewImages();  // generated from app/previews
}

using namespace vex;
using namespace vex::test;

namespace {

// Bytes of a built-in picture, to serve as a downloaded preview file.
std::string BuiltIn(const char* name) {
    TResource r;
    EXPECT_TRUE(FindResource("GIF", name, r)) << name;
    return std::string(reinterpret_cast<const char*>(r.Data), r.Size);
}

// Logical sizes of the built-in pictures used below (see app/previews).
const QSize kMyFont1(354, 120), kMyFace(354, 154), kMyGift(354, 180), kMyBigFace(388, 205);

class Preview : public ::testing::Test {
protected:
    void SetUp() override {
        FProgram.Dir.Write("Config.ini", "[Config]\nSkinFile=Test.skn\n");
        FProgram.Dir.Write("EmoticonsList.dat",
                           CatalogueXml(PackXml("Smile File", "12", "smile.gif") +
                                        PackXml("Missing", "9", "nothere.gif") + PackXml("Built In", "30", "myface")));
        mkdir((FProgram.Dir.Path() + "image").c_str(), 0755);
        FProgram.Start();
        Frm = std::make_unique<TFrmMain>();
        // The file smile.gif holds the gift picture, so that it differs from every
        // built-in picture the tests load.
        FProgram.Dir.Write("image/smile.gif", BuiltIn("MYGIFT"));
        Frm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Frm.get()));
    }
    void TearDown() override { Frm.reset(); }

    QSize Shown() const {
        return QSize(Frm->ImageGIF->Image()->LogicalWidth(), Frm->ImageGIF->Image()->LogicalHeight());
    }
    void ClickRow(int row) {
        QPoint p = Frm->treWinksList->visualRect(Frm->treWinksList->Model()->index(row, 0)).center();
        QTest::mouseClick(Frm->treWinksList->viewport(), Qt::LeftButton, {}, p);
    }

    TTestProgram FProgram;
    TMessageRecorder Boxes;
    std::unique_ptr<TFrmMain> Frm;
};

}  // namespace

TEST(PreviewImages, EightBuiltInPicturesWithTheirSizesAndFrames) {
    RegisterPreviewImages();
    struct Case {
        const char* name;
        int width, frames;
    };
    for (Case c :
         {Case{"MYBIGFACE", 388, 1}, Case{"MYFACE", 354, 1}, Case{"MYFACE2", 354, 2}, Case{"MYFONT1", 354, 3},
          Case{"MYFONT2", 354, 1}, Case{"MYFONT3", 354, 1}, Case{"MYGIFT", 354, 1}, Case{"MYSYMBOL", 354, 1}}) {
        TGIFImage image;
        TResourceStream s(c.name, "GIF");
        image.LoadGifStream(s);
        EXPECT_EQ(image.LogicalWidth(), c.width) << c.name;
        EXPECT_GE(image.LogicalHeight(), 114) << c.name;
        EXPECT_LE(image.LogicalHeight(), 205) << c.name;
        EXPECT_EQ(image.FrameCount(), c.frames) << c.name;
    }
}

TEST_F(Preview, ControlSitsInThePanelAndStartsWithMyFont1) {
    ASSERT_NE(Frm->ImageGIF, nullptr);
    EXPECT_EQ(Frm->ImageGIF->parentWidget(), Frm->Panel4);
    EXPECT_EQ(Frm->ImageGIF->pos(), QPoint(27, 28));
    EXPECT_EQ(Shown(), kMyFont1);
    EXPECT_EQ(Frm->ImageGIF->size(), kMyFont1) << "sized to the picture";
    EXPECT_EQ(Frm->ImageGIF->Image()->FrameCount(), 3);
    EXPECT_TRUE(Frm->ImageGIF->Animate());
    EXPECT_TRUE(Frm->ImageGIF->Timer()->Running());
}

TEST_F(Preview, NameRuleChoosesFileOrBuiltInPicture) {
    Frm->LoadPreview("smile.gif");
    EXPECT_EQ(Shown(), kMyGift) << "a name with .gif is a file of the image folder";
    Frm->LoadPreview("myface");
    EXPECT_EQ(Shown(), kMyFace) << "other names are built-in pictures, any case";
    Frm->LoadPreview("MyBigFace");
    EXPECT_EQ(Shown(), kMyBigFace);

    // ".gif" is looked for with case: SMILE.GIF names a built-in picture, and
    // there is none, so the picture stays although image/SMILE.GIF exists.
    FProgram.Dir.Write("image/SMILE.GIF", BuiltIn("MYGIFT"));
    Frm->LoadPreview("SMILE.GIF");
    EXPECT_EQ(Shown(), kMyBigFace);
    static const std::string face = BuiltIn("MYFACE");
    RegisterResource("GIF", "smile.GIF", reinterpret_cast<const uint8_t*>(face.data()), face.size());
    Frm->LoadPreview("SMILE.GIF");
    EXPECT_EQ(Shown(), kMyFace) << "found as a built-in picture";
    UnregisterResource("GIF", "smile.GIF");
    EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(Preview, FailuresAreSilentAndKeepThePreviousPicture) {
    Frm->LoadPreview("myface");
    FProgram.Dir.Write("outside.gif", BuiltIn("MYGIFT"));
    FProgram.Dir.Write("image/broken.gif", "GIF89a not really");
    for (const char* name : {"nothere.gif", "nosuchpicture", "../outside.gif", "sub/smile.gif", ""}) {
        Frm->LoadPreview(name);
        EXPECT_EQ(Shown(), kMyFace) << name;
        EXPECT_TRUE(Frm->ImageGIF->Animate()) << name;
    }
    Frm->LoadPreview("broken.gif");  // what a damaged file leaves is the reader's affair
    EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(Preview, ClickOnAPackShowsItsPreviewAndStatusEvenWhenThePreviewFails) {
    ClickRow(0);
    EXPECT_EQ(Shown(), kMyGift);
    EXPECT_EQ(Frm->StatusText().substr(0, 3), "12 ");
    ClickRow(1);  // its file is missing
    EXPECT_EQ(Shown(), kMyGift);
    EXPECT_EQ(Frm->StatusText().substr(0, 2), "9 ");
    ClickRow(2);
    EXPECT_EQ(Shown(), kMyFace);
    EXPECT_TRUE(Boxes.Boxes.empty());
}

TEST_F(Preview, ClosingTheWindowStopsTheAnimation) {
    ASSERT_TRUE(Frm->ImageGIF->Animate());
    Frm->close();
    EXPECT_FALSE(Frm->ImageGIF->Animate());
    EXPECT_FALSE(Frm->ImageGIF->Timer()->Running());
}
