; The metering routines themselves are never instrumented, and running the
; pass a second time changes nothing.
; RUN: opt %load_metering -passes=brenmar-metering,verify -S %s | FileCheck %s
; RUN: opt %load_metering -passes=brenmar-metering,brenmar-metering,verify -S %s | FileCheck %s

@__thread_local_fuel_used = external hidden thread_local(initialexec) global i64, align 8

declare void @exit(i32) noreturn

; The runtime's routines keep their bodies as written: no step, no commit.
; CHECK-LABEL: define void @__check_fuel(
; CHECK-NEXT: %low = icmp slt i64 %amount, 0
; CHECK-NEXT: br i1 %low
; CHECK: ret void
; CHECK-LABEL: define void @__commit_tls(
; CHECK-NEXT: %fuel = load i64, i64* @__thread_local_fuel_used, align 8
; CHECK-NEXT: call void @__check_fuel(i64 %fuel)
; CHECK-NEXT: ret void
define void @__check_fuel(i64 %amount) {
  %low = icmp slt i64 %amount, 0
  br i1 %low, label %out, label %fine
out:
  call void @exit(i32 87)
  unreachable
fine:
  ret void
}
define void @__commit_tls() {
  %fuel = load i64, i64* @__thread_local_fuel_used, align 8
  call void @__check_fuel(i64 %fuel)
  ret void
}

; An ordinary function gets exactly one step and one commit, also when the
; pass runs twice.
; CHECK-LABEL: define i64 @ordinary(
; CHECK-NEXT: load i64, i64* @__thread_local_fuel_used
; CHECK-NEXT: add i64 %{{.*}}, 1, !brenmar.metering
; CHECK-NEXT: store
; CHECK-NEXT: load
; CHECK-NEXT: xor
; CHECK-NEXT: store
; CHECK-NEXT: %twice = shl i64 %x, 1
; CHECK-NEXT: call void @__commit_tls()
; CHECK-NEXT: ret i64 %twice
define i64 @ordinary(i64 %x) {
  %twice = shl i64 %x, 1
  ret i64 %twice
}
