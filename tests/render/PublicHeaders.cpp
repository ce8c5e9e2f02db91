// Compiled without Skia's include folders: the headers that controls and the
// editor include must build without them, so that only the Skia painter's
// sources see Skia.

#include "ui/render/Fonts.h"
#include "ui/render/KnobArt.h"
#include "ui/render/Painter.h"
#include "ui/render/PainterCache.h"
#include "ui/render/Palette.h"
#include "ui/render/Scene.h"
#include "ui/render/Styles.h"

#include <memory>

namespace {

// The editor makes its cache with make_shared: the type must be complete here.
[[maybe_unused]] std::shared_ptr<kelvo::ui::PainterCache> makeCache()
{
    return std::make_shared<kelvo::ui::PainterCache>();
}

} // namespace
