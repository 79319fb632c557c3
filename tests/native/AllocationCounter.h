#pragma once
// Counts the heap allocations of a program that links this: it replaces the
// global operator new and delete.
#include <cstdint>

std::uint64_t AllocationCount() noexcept;
