; On AArch64 the signature constants that take more than two instructions to
; build are loaded from read-only copies, one per value, and mix in exactly
; the value that another target mixes in as an immediate.  The case is
; built for x86-64 first, then as it stands (AArch64), and both outputs go
; through FileCheck together.
; RUN: opt %load_metering -passes=brenmar-metering-forest,verify -mtriple=x86_64-unknown-linux-gnu -S %s > %t.x86_64
; RUN: opt %load_metering -passes=brenmar-metering-forest,verify -S %s > %t.aarch64
; RUN: cat %t.x86_64 %t.aarch64 | FileCheck %s

target triple = "aarch64-unknown-linux-gnu"

declare void @callee()

; x86-64: immediates, and no copies.
; CHECK-NOT: @metering.constant
; CHECK-LABEL: define i32 @straight_line(
; CHECK: xor i64 %{{[0-9]+}}, [[STRAIGHT:-?[0-9]+]], !brenmar.metering
; CHECK-LABEL: define void @two_arms(
; CHECK: left:
; CHECK: xor i64 %{{[0-9]+}}, [[ARM:-?[0-9]+]], !brenmar.metering
; CHECK: right:
; CHECK: xor i64 %{{[0-9]+}}, [[ARM]], !brenmar.metering

; AArch64: the same values, each copied once.
; CHECK: target triple = "aarch64-unknown-linux-gnu"
; CHECK-DAG: @[[STRAIGHT_COPY:metering\.constant[.0-9]*]] = private unnamed_addr constant i64 [[STRAIGHT]], align 8
; CHECK-DAG: @[[ARM_COPY:metering\.constant[.0-9]*]] = private unnamed_addr constant i64 [[ARM]], align 8
; CHECK-NOT: @metering.constant{{.*}} = private
; CHECK-LABEL: define i32 @straight_line(
; CHECK: [[LOADED:%[0-9]+]] = load i64, {{.*}}@[[STRAIGHT_COPY]], align 8, !brenmar.metering
; CHECK-NEXT: xor i64 %{{[0-9]+}}, [[LOADED]], !brenmar.metering
; CHECK-LABEL: define void @two_arms(
; CHECK: left:
; CHECK: [[LEFT:%[0-9]+]] = load i64, {{.*}}@[[ARM_COPY]], align 8, !brenmar.metering
; CHECK-NEXT: xor i64 %{{[0-9]+}}, [[LEFT]], !brenmar.metering
; CHECK: right:
; CHECK: [[RIGHT:%[0-9]+]] = load i64, {{.*}}@[[ARM_COPY]], align 8, !brenmar.metering
; CHECK-NEXT: xor i64 %{{[0-9]+}}, [[RIGHT]], !brenmar.metering

define i32 @straight_line(i32 %a, i32 %b) {
  %sum = add i32 %a, %b
  %product = mul i32 %sum, %a
  %result = sub i32 %product, %b
  ret i32 %result
}

; Both arms charge the same and have the same shape: one constant.
define void @two_arms(i1 %c) {
entry:
  br i1 %c, label %left, label %right
left:
  call void @callee()
  br label %join
right:
  call void @callee()
  br label %join
join:
  ret void
}
