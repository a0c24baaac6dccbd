#pragma once

namespace platform {

// The look of a bar (navigation bar, toolbar). Kept as state; nothing is drawn.
enum class UIBarStyle { Default = 0, Black = 1, BlackTranslucent = 2 };

}  // namespace platform
