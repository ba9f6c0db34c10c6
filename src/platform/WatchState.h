#pragma once

namespace platform {

// What a watch that follows one file has armed: nothing, the file itself, or
// its folder while the file is missing, to see it appear.
enum class WatchState { idle, file, folder };

} // namespace platform
