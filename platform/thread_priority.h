#pragma once
// Raising the calling thread to the highest priority the process may set.

// Best effort: real-time scheduling where permitted, else the best nice value
// allowed, else nothing. Returns true when real-time scheduling was granted.
bool thread_raise_priority();
