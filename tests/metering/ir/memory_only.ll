; The memory-only build: the allocator sites keep their accounting, and
; nothing else is inserted: no steps, no commits.
; RUN: opt %load_metering -passes=brenmar-metering-memory-only,verify -S %s | FileCheck %s
; RUN: opt %load_metering -passes=brenmar-metering-memory-only,verify -S %s | FileCheck %s --check-prefix=NOTHING-ELSE
; NOTHING-ELSE-NOT: call void @__commit_tls
; NOTHING-ELSE-NOT: @__thread_local_

declare i8* @__host_alloc(i64, i64)
declare void @__host_dealloc(i8*, i64, i64)

; CHECK-LABEL: define i8* @allocate_and_release(
; CHECK: [[OLD:%.*]] = atomicrmw add {{.*}}@__curr_memory_usage, i64 %size monotonic
; CHECK-NEXT: atomicrmw add {{.*}}@__total_memory_usage, i64 %size monotonic
; CHECK-NEXT: atomicrmw max {{.*}}@__max_memory_usage, i64 [[OLD]] monotonic
; CHECK-NEXT: %block = call i8* @__host_alloc(i64 %size, i64 16)
; CHECK: atomicrmw sub {{.*}}@__curr_memory_usage, i64 8 monotonic
; CHECK-NEXT: call void @__host_dealloc(i8* %other, i64 8, i64 8)
; CHECK: ret i8* %block
define i8* @allocate_and_release(i64 %size, i8* %other) {
entry:
  %block = call i8* @__host_alloc(i64 %size, i64 16)
  %empty = icmp eq i8* %block, null
  br i1 %empty, label %failed, label %done
failed:
  ret i8* null
done:
  call void @__host_dealloc(i8* %other, i64 8, i64 8)
  ret i8* %block
}
