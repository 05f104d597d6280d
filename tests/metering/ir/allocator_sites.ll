; Memory accounting: immediately before every call or invoke of the four
; shared-allocator operations, the relaxed atomic updates of the three memory
; counters in their fixed order, and nothing before other calls.
; RUN: opt %load_metering -passes=brenmar-metering,verify -S %s | FileCheck %s

declare i8* @__host_alloc(i64, i64)
declare i8* @__host_alloc_zeroed(i64, i64)
declare i8* @__host_realloc(i8*, i64, i64, i64)
declare void @__host_dealloc(i8*, i64, i64)
declare i8* @other_allocator(i64, i64)
declare i32 @__gxx_personality_v0(...)

; The counters are the module's exported globals: default visibility.
; CHECK-DAG: @__curr_memory_usage = external global i64, align 8
; CHECK-DAG: @__total_memory_usage = external global i64, align 8
; CHECK-DAG: @__max_memory_usage = external global i64, align 8

; Allocation: add the size to current (keeping the old value), add it to total,
; then a signed maximum of the peak with the old current value.
; CHECK-LABEL: define i8* @allocate(
; CHECK: [[OLD:%.*]] = atomicrmw add {{.*}}@__curr_memory_usage, i64 %size monotonic, align 8, !brenmar.metering ![[MEMORY:[0-9]+]]
; CHECK-NEXT: atomicrmw add {{.*}}@__total_memory_usage, i64 %size monotonic, align 8, !brenmar.metering ![[MEMORY]]
; CHECK-NEXT: atomicrmw max {{.*}}@__max_memory_usage, i64 [[OLD]] monotonic, align 8, !brenmar.metering ![[MEMORY]]
; CHECK-NEXT: %block = call i8* @__host_alloc(i64 %size, i64 16)
define i8* @allocate(i64 %size) {
  %block = call i8* @__host_alloc(i64 %size, i64 16)
  ret i8* %block
}

; Zeroed allocation is accounted exactly like allocation.
; CHECK-LABEL: define i8* @allocate_zeroed(
; CHECK: [[OLD:%.*]] = atomicrmw add {{.*}}@__curr_memory_usage, i64 %size monotonic
; CHECK-NEXT: atomicrmw add {{.*}}@__total_memory_usage, i64 %size monotonic
; CHECK-NEXT: atomicrmw max {{.*}}@__max_memory_usage, i64 [[OLD]] monotonic
; CHECK-NEXT: %block = call i8* @__host_alloc_zeroed(i64 %size, i64 1)
define i8* @allocate_zeroed(i64 %size) {
  %block = call i8* @__host_alloc_zeroed(i64 %size, i64 1)
  ret i8* %block
}

; Reallocation: the signed difference new - old goes into current, only growth
; into total (a select, no branch), and the peak takes the old current value.
; "> 0" and ">= 0" select the same growth (at 0 both give 0), so either
; comparison is accepted; the counters' values on growth and shrinkage are
; checked by the runtime behaviour test.
; CHECK-LABEL: define i8* @reallocate(
; CHECK: [[DIFFERENCE:%.*]] = sub i64 %new, %old
; CHECK-NEXT: [[OLD:%.*]] = atomicrmw add {{.*}}@__curr_memory_usage, i64 [[DIFFERENCE]] monotonic
; CHECK-NEXT: [[GROWS:%.*]] = icmp {{sgt|sge}} i64 [[DIFFERENCE]], 0
; CHECK-NEXT: [[GROWTH:%.*]] = select i1 [[GROWS]], i64 [[DIFFERENCE]], i64 0
; CHECK-NEXT: atomicrmw add {{.*}}@__total_memory_usage, i64 [[GROWTH]] monotonic
; CHECK-NEXT: atomicrmw max {{.*}}@__max_memory_usage, i64 [[OLD]] monotonic
; CHECK-NEXT: %moved = call i8* @__host_realloc(i8* %block, i64 %old, i64 8, i64 %new)
define i8* @reallocate(i8* %block, i64 %old, i64 %new) {
  %moved = call i8* @__host_realloc(i8* %block, i64 %old, i64 8, i64 %new)
  ret i8* %moved
}

; Release: one subtraction from current, nothing else.
; CHECK-LABEL: define void @release(
; CHECK: add i64 %{{.*}}, 3, !brenmar.metering
; CHECK-NOT: atomicrmw
; CHECK: atomicrmw sub {{.*}}@__curr_memory_usage, i64 %size monotonic
; CHECK-NEXT: call void @__host_dealloc(i8* %block, i64 %size, i64 8)
define void @release(i8* %block, i64 %size) {
  call void @__host_dealloc(i8* %block, i64 %size, i64 8)
  ret void
}

; An invoke of the allocator is a site like a call; the accounting follows the
; block's step.
; CHECK-LABEL: define i8* @allocate_invoked(
; CHECK: store i64 {{.*}}@__thread_local_runtime_signature
; CHECK-NEXT: [[OLD:%.*]] = atomicrmw add {{.*}}@__curr_memory_usage, i64 64 monotonic
; CHECK-NEXT: atomicrmw add {{.*}}@__total_memory_usage, i64 64 monotonic
; CHECK-NEXT: atomicrmw max {{.*}}@__max_memory_usage, i64 [[OLD]] monotonic
; CHECK-NEXT: %block = invoke i8* @__host_alloc(i64 64, i64 8)
define i8* @allocate_invoked() personality i32 (...)* @__gxx_personality_v0 {
entry:
  %block = invoke i8* @__host_alloc(i64 64, i64 8) to label %done unwind label %failed
done:
  ret i8* %block
failed:
  %pad = landingpad { i8*, i32 } cleanup
  resume { i8*, i32 } %pad
}

; Other functions, whatever their shape, are no sites.
; CHECK-LABEL: define i8* @not_a_site(
; CHECK-NOT: atomicrmw
; CHECK: ret i8*
define i8* @not_a_site(i64 %size) {
  %block = call i8* @other_allocator(i64 %size, i64 8)
  ret i8* %block
}

; CHECK-DAG: ![[MEMORY]] = !{!"memory"}
