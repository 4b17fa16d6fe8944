#pragma once

class QQmlEngine;

namespace ovk {

// Ends the threads the engine runs for itself (the reader of images loaded
// asynchronously) and takes them from the engine, so that destroying the
// engine ends no thread. Call it on the way out, before the engine goes.
void endEngineThreads(QQmlEngine& engine);

} // namespace ovk
