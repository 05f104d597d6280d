; With promotion (the pipeline of optimised builds), LICM keeps both
; accumulators in registers through a call-free loop, one add and one xor per
; iteration, and stores them once on the way out; a loop with a call keeps its
; steps in memory, since the callee may commit.
; RUN: %opt -passes=brenmar-metering-promote,verify -S %s | %FileCheck %s

declare void @callee(i32)

; CHECK-LABEL: define i32 @call_free_loop(
; CHECK: loop:
; CHECK-NOT: @__thread_local_
; CHECK: add i64 %{{.*}}, 5, !brenmar.metering
; CHECK-NEXT: xor i64 %{{.*}}, !brenmar.metering
; CHECK-NOT: @__thread_local_
; CHECK: br i1 %done
; CHECK: store i64 %{{.*}}, {{.*}}@__thread_local_fuel_used
; CHECK: store i64 %{{.*}}, {{.*}}@__thread_local_runtime_signature
; CHECK: call void @__commit_tls()
define i32 @call_free_loop(i32* %values, i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %sum = phi i32 [ 0, %entry ], [ %added, %loop ]
  %value = load i32, i32* %values, align 4
  %added = add i32 %sum, %value
  %next = add i32 %i, 1
  %done = icmp eq i32 %next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret i32 %added
}

; CHECK-LABEL: define void @loop_with_call(
; CHECK: loop:
; CHECK-NEXT: %i = phi
; CHECK-NEXT: load i64, {{.*}}@__thread_local_fuel_used
; CHECK-NEXT: add i64
; CHECK-NEXT: store i64 %{{.*}}, {{.*}}@__thread_local_fuel_used
; CHECK: call void @callee(i32 %i)
define void @loop_with_call(i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  call void @callee(i32 %i)
  %next = add i32 %i, 1
  %done = icmp eq i32 %next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret void
}
