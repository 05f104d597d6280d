; Every load, store and memory intrinsic of an instrumented function is
; declared not to alias the accumulators (keeping its own scopes), and no other
; call is: any callee may commit.
; RUN: %opt -passes=brenmar-metering,verify -S %s | %FileCheck %s

declare void @opaque(i32*)
declare void @llvm.memcpy.p0i8.p0i8.i64(i8* noalias nocapture writeonly, i8* noalias nocapture readonly, i64, i1 immarg)

; CHECK-LABEL: define void @accesses(
; CHECK: %value = load i32, i32* %from, align 4, !noalias ![[ACCUMULATORS:[0-9]+]]
; CHECK-NEXT: store i32 %value, i32* %to, align 4, !noalias ![[MERGED:[0-9]+]]
; CHECK-NEXT: %old = atomicrmw add i32* %to, i32 1 monotonic, align 4, !noalias ![[ACCUMULATORS]]
; CHECK-NEXT: call void @llvm.memcpy.p0i8.p0i8.i64({{.*}}), !noalias ![[ACCUMULATORS]]
; CHECK-NEXT: call void @opaque(i32* %to){{$}}
define void @accesses(i32* %from, i32* %to, i8* %a, i8* %b) {
  %value = load i32, i32* %from, align 4
  store i32 %value, i32* %to, align 4, !noalias !2
  %old = atomicrmw add i32* %to, i32 1 monotonic, align 4
  call void @llvm.memcpy.p0i8.p0i8.i64(i8* %a, i8* %b, i64 16, i1 false)
  call void @opaque(i32* %to)
  ret void
}

; The caller's own scope and the accumulators' scope together.
; CHECK-DAG: ![[ACCUMULATORS]] = !{![[SCOPE:[0-9]+]]}
; CHECK-DAG: ![[MERGED]] = !{![[OWN:[0-9]+]], ![[SCOPE]]}
; CHECK-DAG: ![[OWN]] = distinct !{![[OWN]], !{{[0-9]+}}, !"own scope"}
!0 = distinct !{!0, !"own domain"}
!1 = distinct !{!1, !0, !"own scope"}
!2 = !{!1}
