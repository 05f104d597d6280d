; Commits: a call of __commit_tls immediately before every return, after a
; former tail call, and nowhere else (not in loops, not before calls, not on
; paths that leave by unwinding or never return).
; RUN: opt %load_metering -passes=brenmar-metering,verify -S %s | FileCheck %s

declare i32 @work(i32)
declare void @abort_process() noreturn
declare i32 @__gxx_personality_v0(...)
declare void @may_throw(i32)

; Every return of a function with several commits, each after the returning
; block's own step.
; CHECK-LABEL: define i32 @two_returns(
; CHECK: positive:
; CHECK-NEXT: load i64, {{.*}}@__thread_local_fuel_used
; CHECK: %doubled = shl i32 %x, 1
; CHECK-NEXT: call void @__commit_tls()
; CHECK-NEXT: ret i32 %doubled
; CHECK: negative:
; CHECK-NEXT: call void @__commit_tls()
; CHECK-NEXT: ret i32 0
define i32 @two_returns(i32 %x) {
entry:
  %positive.test = icmp sgt i32 %x, 0
  br i1 %positive.test, label %positive, label %negative
positive:
  %doubled = shl i32 %x, 1
  ret i32 %doubled
negative:
  ret i32 0
}

; A call in tail position loses its tail marker and the commit follows it.
; CHECK-LABEL: define i32 @former_tail_call(
; CHECK: %result = call i32 @work(i32 %x)
; CHECK-NEXT: call void @__commit_tls()
; CHECK-NEXT: ret i32 %result
define i32 @former_tail_call(i32 %x) {
  %result = tail call i32 @work(i32 %x)
  ret i32 %result
}

; A musttail call must stay adjacent to its return, so the commit goes right
; before the call; the callee commits its own charges when it returns.
; CHECK-LABEL: define i32 @forced_tail_call(
; CHECK: call void @__commit_tls()
; CHECK-NEXT: %result = musttail call i32 @work(i32 %x)
; CHECK-NEXT: ret i32 %result
define i32 @forced_tail_call(i32 %x) {
  %result = musttail call i32 @work(i32 %x)
  ret i32 %result
}

; No commit inside a loop, even around the calls in its body; one at the exit.
; CHECK-LABEL: define i32 @loop_with_calls(
; CHECK-NOT: __commit_tls
; CHECK: exit:
; CHECK-NOT: br
; CHECK: call void @__commit_tls()
; CHECK-NEXT: ret i32 %next
define i32 @loop_with_calls(i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %unused = call i32 @work(i32 %i)
  %next = add i32 %i, 1
  %done = icmp eq i32 %next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret i32 %next
}

; The unwinding path (landing pad, resume) and a path that never returns
; commit nothing: their charges stay pending for the next return on the thread.
; The landing pad's step comes after the pad.
; CHECK-LABEL: define i32 @unwinding_paths(
; CHECK: invoke void @may_throw(i32 %x)
; CHECK: normal:
; CHECK: call void @__commit_tls()
; CHECK-NEXT: ret i32 1
; CHECK: cleanup:
; CHECK-NEXT: %pad = landingpad { i8*, i32 }
; CHECK-NEXT: cleanup
; CHECK-NEXT: load i64, {{.*}}@__thread_local_fuel_used
; CHECK-NEXT: add i64 %{{.*}}, 2, !brenmar.metering
; CHECK-NOT: __commit_tls
; CHECK: resume { i8*, i32 } %pad
; CHECK: fatal:
; CHECK-NOT: __commit_tls
; CHECK: unreachable
define i32 @unwinding_paths(i32 %x) personality i32 (...)* @__gxx_personality_v0 {
entry:
  %fatal.test = icmp eq i32 %x, 0
  br i1 %fatal.test, label %fatal, label %guarded
guarded:
  invoke void @may_throw(i32 %x) to label %normal unwind label %cleanup
normal:
  ret i32 1
cleanup:
  %pad = landingpad { i8*, i32 } cleanup
  resume { i8*, i32 } %pad
fatal:
  call void @abort_process()
  unreachable
}

; A function without any step commits as well.
; CHECK-LABEL: define void @nothing_charged(
; CHECK-NEXT: call void @__commit_tls()
; CHECK-NEXT: ret void
define void @nothing_charged() {
  ret void
}

; The commit routine is declared once, hidden and without unwinding.
; CHECK: declare hidden void @__commit_tls() [[COMMIT_ATTRIBUTES:#[0-9]+]]
; CHECK: attributes [[COMMIT_ATTRIBUTES]] = { nounwind }
