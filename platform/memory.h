#pragma once

namespace platform {

// Keeps the process to one malloc arena. The upload engine starts threads as files and parts go,
// and the allocator would give each its own arena, holding on to memory the thread freed: with a
// thousand small files that is most of the program's peak. The engine allocates little while
// bytes flow, so one arena costs it no speed. Call it first thing in main.
void useOneMallocArena();

}  // namespace platform
