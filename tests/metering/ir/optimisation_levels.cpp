// The plugin meters through clang at every optimisation level the build uses,
// -O0 included (where every function is optnone): the block's charge reaches
// the accumulator before the call that can observe it (by its plain step at
// -O0, by the addition before consume otherwise; the allocator call observes
// nothing), the allocation is accounted, and the commit precedes the return.
// RUN: %clangxx -O0 -S -emit-llvm -o - %s | FileCheck %s
// RUN: %clangxx -O1 -S -emit-llvm -o - %s | FileCheck %s
// RUN: %clangxx -O2 -S -emit-llvm -o - %s | FileCheck %s
// RUN: %clangxx -O3 -S -emit-llvm -o - %s | FileCheck %s
// RUN: %clangxx -Os -S -emit-llvm -o - %s | FileCheck %s
#include <cstddef>

extern "C" void* __host_alloc(std::size_t size, std::size_t align);
void consume(void* block);

// CHECK-LABEL: define {{.*}}@_Z8allocatem(
// CHECK-DAG: add i64 %{{.*}}, {{[1-9][0-9]*}}, !brenmar.metering
// CHECK-DAG: atomicrmw add {{.*}}@__curr_memory_usage
// CHECK-DAG: call {{.*}}@__host_alloc(
// CHECK: call void @_Z7consumePv(
// CHECK: call void @__commit_tls()
// CHECK-NEXT: ret void
void allocate(std::size_t size) { consume(__host_alloc(size, 8)); }
