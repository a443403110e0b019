// A connected pair of local stream sockets between this process and a child it starts.
#pragma once

#include <cstddef>
#include <cstdint>

// Both ends, closed on exec; the child's end is handed over with SpawnOptions::inheritFds.
bool sockpair_Create(int fds[2]);
// Writes all of data without waiting: false when the other end is gone or its buffer is full
// (the bytes may then be partly written, and the pair should no longer be used).
bool sockpair_Post(int fd, const void* data, size_t len);
// Writes all of data, waiting as long as it takes (for the child's side).
bool sockpair_Send(int fd, const void* data, size_t len);
// Reads what is there, waiting at most timeoutMs (< 0: no limit): the number of bytes, 0 when
// the other end closed, -1 on time-out or error.
int64_t sockpair_Read(int fd, void* buf, size_t cap, int64_t timeoutMs);
// Makes a later or running sockpair_Read on fd return 0 (end) without closing fd.
void sockpair_Shutdown(int fd);
void sockpair_Close(int fd);
