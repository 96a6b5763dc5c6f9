// Pack preview steps of the main window: the preview control in Panel4, loading
// a preview by name (a file of the "image/" folder, or a picture built into the
// program), stopping the animation when the window closes.
#include <exception>

#include "animator/GifAnimator.h"
#include "app/uMain.h"
#include "catalogue/EmoticonsGlobal.h"
#include "gif/GifImage.h"
#include "platform/Exceptions.h"
#include "platform/Resources.h"

namespace vex {

// Generated from app/previews/*.gif: registers the built-in preview images as
// resources of type "GIF".
void RegisterPreviewImages();

void TFrmMain::CreatePreview() {
    RegisterPreviewImages();
    ImageGIF = new TGIFAnimator(Panel4, this);
    ImageGIF->Name = "ImageGIF";
    // Created after Shape2, so it lies above it; automatic sizing then gives it
    // the size of each image loaded, keeping this corner.
    ImageGIF->setGeometry(27, 28, 146, 123);
}

void TFrmMain::LoadPreview(const std::string& name) {
    try {
        if (name.find(".gif") != std::string::npos) {
            // The name comes from the catalogue, which an update replaces: a name
            // that would reach outside the image folder is treated as missing.
            if (name.find('/') != std::string::npos || name.find("..") != std::string::npos)
                throw EFOpenError("Cannot open file \"" + Global->ImagePath + name + "\"");
            ImageGIF->Image()->LoadGifFile(Global->ImagePath + name);
        } else {
            TResourceStream resource(name, "GIF");
            ImageGIF->Image()->LoadGifStream(resource);
        }
        ImageGIF->SetAnimate(true);
    } catch (const std::exception&) {
        // Preview failures are silent; an animation already running keeps running.
    }
}

void TFrmMain::StopPreview() {
    if (ImageGIF) ImageGIF->SetAnimate(false);
}

}  // namespace vex
