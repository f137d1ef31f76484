#pragma once
// The display and the three frame buffers.

#include <cstddef>

#include "render/frame.h"

extern FrameBuffer* g_frame_main;  // the picture the scenes present
extern FrameBuffer* g_layer_a;     // scratch layers the scenes draw and blend
extern FrameBuffer* g_layer_b;

// How the frame buffers are allocated, zero-filled: calloc unless a test or
// tool puts its own allocator here.
extern void* (*g_frame_buffer_calloc)(size_t count, size_t size);

bool display_open();
bool display_present(const FrameBuffer* frame);  // no caller looks at the result
void display_close();                            // safe after a partial open
