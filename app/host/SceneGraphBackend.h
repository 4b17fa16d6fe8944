#pragma once

namespace ovk {

// Draws the window with Qt Quick's software renderer when the only OpenGL
// the display offers is a software rasterizer (llvmpipe and its kin: a
// virtual machine, a remote or virtual display). That renderer redraws only
// what changed, where software OpenGL redraws the whole window for every
// changed figure. A renderer chosen in the environment is kept. Call after
// the application object exists and before the first window.
void chooseSceneGraphBackend();

} // namespace ovk
