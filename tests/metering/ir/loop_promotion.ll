; The register-held form of optimised builds: steps charge function-local
; values, and those are added into the accumulators before each call or
; resume (where a callee may commit or the frame is left by unwinding), so a
; call-free loop meters in registers alone.
; RUN: opt %load_metering -passes=brenmar-metering-promote,verify -S %s | FileCheck %s

declare void @callee(i32)
declare void @may_throw()
declare i32 @__gxx_personality_v0(...)

; The loop's step is one add and one xor on values carried by PHI nodes; the
; accumulators are read and written once, before the commit.
; CHECK-LABEL: define i32 @call_free_loop(
; CHECK: loop:
; CHECK-NOT: @__thread_local_
; CHECK: [[FUEL:%.*]] = add i64 %{{.*}}, 5, !brenmar.metering ![[STEP:[0-9]+]]
; CHECK-NEXT: [[SIGNATURE:%.*]] = xor i64 %{{.*}}, {{-?[1-9][0-9]*}}, !brenmar.metering ![[STEP]]
; CHECK-NOT: @__thread_local_
; CHECK: exit:
; CHECK: [[FUEL_BEFORE:%.*]] = load i64, {{.*}}@__thread_local_fuel_used, align 8, !brenmar.metering ![[FLUSH:[0-9]+]]
; CHECK-NEXT: [[FUEL_AFTER:%.*]] = add i64 [[FUEL_BEFORE]], %{{.*}}, !brenmar.metering ![[FLUSH]]
; CHECK-NEXT: store i64 [[FUEL_AFTER]], {{.*}}@__thread_local_fuel_used, align 8, !brenmar.metering ![[FLUSH]]
; CHECK-NEXT: [[SIGNATURE_BEFORE:%.*]] = load i64, {{.*}}@__thread_local_runtime_signature, align 8, !brenmar.metering ![[FLUSH]]
; CHECK-NEXT: [[SIGNATURE_AFTER:%.*]] = xor i64 [[SIGNATURE_BEFORE]], %{{.*}}, !brenmar.metering ![[FLUSH]]
; CHECK-NEXT: store i64 [[SIGNATURE_AFTER]], {{.*}}@__thread_local_runtime_signature, align 8, !brenmar.metering ![[FLUSH]]
; CHECK-NEXT: call void @__commit_tls()
; CHECK-NEXT: ret i32 %added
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

; A call sees the charges made before it: the block's own charge goes into the
; accumulators right before the call (here a constant, nothing being pending
; from elsewhere), and the commit after it, with nothing charged since, needs
; no addition.
; CHECK-LABEL: define void @loop_with_call(
; CHECK: loop:
; CHECK-NEXT: %i = phi
; CHECK-NEXT: [[FUEL:%.*]] = load i64, {{.*}}@__thread_local_fuel_used
; CHECK-NEXT: add i64 [[FUEL]], 4, !brenmar.metering ![[FLUSH]]
; CHECK: call void @callee(i32 %i)
; CHECK: exit:
; CHECK-NEXT: call void @__commit_tls()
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

; A frame left by unwinding hands its pending charges to the accumulators
; before `resume`, since it will not commit; the invoke sees the charges before it.
; CHECK-LABEL: define void @unwinds(
; CHECK: add i64 %{{.*}}, 1, !brenmar.metering ![[FLUSH]]
; CHECK: invoke void @may_throw()
; CHECK: cleanup:
; CHECK: add i64 %{{.*}}, 2, !brenmar.metering ![[FLUSH]]
; CHECK: xor i64
; CHECK: store i64 %{{.*}}, {{.*}}@__thread_local_runtime_signature
; CHECK-NEXT: resume
define void @unwinds(i32 %x) personality i32 (...)* @__gxx_personality_v0 {
entry:
  %unused = add i32 %x, 1
  invoke void @may_throw() to label %done unwind label %cleanup
done:
  ret void
cleanup:
  %pad = landingpad { i8*, i32 } cleanup
  resume { i8*, i32 } %pad
}

; CHECK-DAG: ![[STEP]] = !{!"step"}
; CHECK-DAG: ![[FLUSH]] = !{!"flush"}
