; Per-block steps: every block that does work starts with one step charging its
; length, and blocks whose length comes to zero get none.
; RUN: opt %load_metering -passes=brenmar-metering,verify -S %s | FileCheck %s

declare void @no_arguments()
declare i32 @two_arguments(i32, i32)
declare void @llvm.lifetime.start.p0i8(i64, i8* nocapture)
declare void @llvm.lifetime.end.p0i8(i64, i8* nocapture)

; The step is two plain read-modify-writes of the thread-local accumulators,
; placed before the block's own first instruction; three instructions charge 3.
; CHECK-LABEL: define i32 @straight_line(
; CHECK-NEXT: [[FUEL:%.*]] = load i64, {{.*}}@__thread_local_fuel_used, align 8, !brenmar.metering ![[STEP:[0-9]+]]
; CHECK-NEXT: [[CHARGED:%.*]] = add i64 [[FUEL]], 3, !brenmar.metering ![[STEP]]
; CHECK-NEXT: store i64 [[CHARGED]], {{.*}}@__thread_local_fuel_used, align 8, !brenmar.metering ![[STEP]]
; CHECK-NEXT: [[SIGNATURE:%.*]] = load i64, {{.*}}@__thread_local_runtime_signature, align 8, !brenmar.metering ![[STEP]]
; CHECK-NEXT: [[MIXED:%.*]] = xor i64 [[SIGNATURE]], {{-?[1-9][0-9]*}}, !brenmar.metering ![[STEP]]
; CHECK-NEXT: store i64 [[MIXED]], {{.*}}@__thread_local_runtime_signature, align 8, !brenmar.metering ![[STEP]]
; CHECK-NEXT: %sum = add i32 %a, %b
; CHECK-NEXT: %product = mul i32 %sum, %a
; CHECK-NEXT: %result = sub i32 %product, %b
; CHECK-NEXT: call void @__commit_tls(), !brenmar.metering ![[COMMIT:[0-9]+]]
; CHECK-NEXT: ret i32 %result
define i32 @straight_line(i32 %a, i32 %b) {
  %sum = add i32 %a, %b
  %product = mul i32 %sum, %a
  %result = sub i32 %product, %b
  ret i32 %result
}

; The arms of a multi-way branch that only jump, and a join that only merges
; and returns, charge nothing; the switch itself charges 1.
; CHECK-LABEL: define i32 @selecting_arms(
; CHECK-NEXT: entry:
; CHECK-NEXT: load i64, {{.*}}@__thread_local_fuel_used
; CHECK-NEXT: add i64 %{{.*}}, 1, !brenmar.metering
; CHECK: switch i32 %k
; CHECK: zero:
; CHECK-NEXT: br label %join
; CHECK: one:
; CHECK-NEXT: br label %join
; CHECK: other:
; CHECK-NEXT: br label %join
; CHECK: join:
; CHECK-NEXT: %value = phi i32
; CHECK-NEXT: call void @__commit_tls()
; CHECK-NEXT: ret i32 %value
define i32 @selecting_arms(i32 %k, i32 %a) {
entry:
  switch i32 %k, label %other [ i32 0, label %zero
                                i32 1, label %one ]
zero:
  br label %join
one:
  br label %join
other:
  br label %join
join:
  %value = phi i32 [ 7, %zero ], [ %a, %one ], [ 0, %other ]
  ret i32 %value
}

; Returning a constant or an argument charges nothing, and the function still
; commits before it returns.
; CHECK-LABEL: define i32 @returns_constant(
; CHECK-NEXT: call void @__commit_tls()
; CHECK-NEXT: ret i32 42
; CHECK-LABEL: define i32 @returns_argument(
; CHECK-NEXT: call void @__commit_tls()
; CHECK-NEXT: ret i32 %x
define i32 @returns_constant() {
  ret i32 42
}
define i32 @returns_argument(i32 %x) {
  ret i32 %x
}

; A block that only calls a function without arguments and returns charges
; nothing of its own (the exported help is such a function).
; CHECK-LABEL: define void @forwards(
; CHECK-NEXT: call void @no_arguments()
; CHECK-NEXT: call void @__commit_tls()
; CHECK-NEXT: ret void
define void @forwards() {
  call void @no_arguments()
  ret void
}

; A call charges one per argument and one for a used result: 2 + 1 here, and
; nothing for the call without arguments whose result nobody uses.
; CHECK-LABEL: define i32 @calls(
; CHECK-NEXT: load i64, {{.*}}@__thread_local_fuel_used
; CHECK-NEXT: add i64 %{{.*}}, 3, !brenmar.metering
define i32 @calls(i32 %x) {
  %r = call i32 @two_arguments(i32 %x, i32 1)
  call void @no_arguments()
  ret i32 %r
}

; Instructions that emit no code (bitcasts, lifetime markers, freeze) charge
; nothing, so this block gets no step; the alloca counts 1 in the entry block.
; CHECK-LABEL: define void @free_instructions(
; CHECK-NEXT: entry:
; CHECK-NEXT: load i64, {{.*}}@__thread_local_fuel_used
; CHECK-NEXT: add i64 %{{.*}}, 1, !brenmar.metering
; CHECK: markers:
; CHECK-NEXT: %bytes = bitcast
; CHECK-NEXT: call void @llvm.lifetime.start
; CHECK-NEXT: %frozen = freeze
; CHECK-NEXT: call void @llvm.lifetime.end
; CHECK-NEXT: call void @__commit_tls()
; CHECK-NEXT: ret void
define void @free_instructions(i32 %x) {
entry:
  %slot = alloca i64
  br label %markers
markers:
  %bytes = bitcast i64* %slot to i8*
  call void @llvm.lifetime.start.p0i8(i64 8, i8* %bytes)
  %frozen = freeze i32 %x
  call void @llvm.lifetime.end.p0i8(i64 8, i8* %bytes)
  ret void
}

; A loop header's step goes after its PHI nodes; the loop body charges phi-free
; work only (add, icmp, conditional br = 3).
; CHECK-LABEL: define i32 @loop_header(
; CHECK: loop:
; CHECK-NEXT: %i = phi i32
; CHECK-NEXT: load i64, {{.*}}@__thread_local_fuel_used
; CHECK-NEXT: add i64 %{{.*}}, 3, !brenmar.metering
define i32 @loop_header(i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %next = add i32 %i, 1
  %done = icmp eq i32 %next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret i32 %next
}

; CHECK-DAG: ![[STEP]] = !{!"step"}
; CHECK-DAG: ![[COMMIT]] = !{!"commit"}
