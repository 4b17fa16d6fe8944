#pragma once

namespace recovery {

// The media back-end reads these once, when the first media object is made,
// so every owner of a player calls this before making one. Debian's FFmpeg
// back-end ends the process on some files that GStreamer plays, so GStreamer
// is asked for; no network protocol is ever allowed. Returns true.
bool chooseMediaBackend();

} // namespace recovery
