; The placement of optimised builds: the same charges as one step per block,
; summed on the edges off a spanning forest, exact wherever a call, a commit
; or an unwinding can observe them.  Charges below are the per-block ones
; (block_steps.ll); every amount checked here is what per-block steps would
; have left pending at that point.
; RUN: opt %load_metering -passes=brenmar-metering-forest,verify -S %s | FileCheck %s

@table = global [64 x i64] zeroinitializer

declare void @callee(i64)
declare void @may_throw()
declare i8* @__host_alloc(i64, i64)
declare i8* @__host_alloc_zeroed(i64, i64)
declare i32 @__gxx_personality_v0(...)

; Three blocks in a line (1 + 1 + 1): nothing is added until the return's
; commit, which gets all three at once.
; CHECK-LABEL: define i32 @chain(
; CHECK-NOT: !brenmar.metering
; CHECK: last:
; CHECK: add i64 %{{.*}}, 3, !brenmar.metering ![[FLUSH:[0-9]+]]
; CHECK-NOT: add i64
; CHECK: call void @__commit_tls()
; CHECK-NEXT: ret i32 %z
define i32 @chain(i32 %a) {
entry:
  %x = add i32 %a, 1
  br label %middle
middle:
  %y = mul i32 %x, 3
  br label %last
last:
  %z = sub i32 %y, 2
  ret i32 %z
}

; Before each call the accumulator holds exactly the charges made so far:
; entry (2) and the calling block (1) before the first call, the next block
; (4) before the second.
; CHECK-LABEL: define void @call_between(
; CHECK-NOT: !brenmar.metering
; CHECK: calling:
; CHECK-NEXT: load i64, {{.*}}@__thread_local_fuel_used
; CHECK-NEXT: add i64 %{{.*}}, 3, !brenmar.metering ![[FLUSH]]
; CHECK: call void @callee(i64 %y)
; CHECK: after:
; CHECK: add i64 %{{.*}}, 4, !brenmar.metering ![[FLUSH]]
; CHECK: call void @callee(i64 %v)
; CHECK-NEXT: call void @__commit_tls()
define void @call_between(i64 %a) {
entry:
  %x = add i64 %a, 1
  %y = mul i64 %x, 3
  br label %calling
calling:
  call void @callee(i64 %y)
  br label %after
after:
  %z = sub i64 %y, 2
  %w = xor i64 %z, 5
  %v = or i64 %w, 9
  call void @callee(i64 %v)
  ret void
}

; A call-free loop of one block walking a pointer by 8 bytes: nothing in the
; loop; on exit the iterations are (end - start) / 8, charged 5 each, the
; block's constant mixed when they are odd, and entry's charge (1) added.
; CHECK-LABEL: define i64 @counted(
; CHECK: loop:
; CHECK-NOT: !brenmar.metering
; CHECK: exit:
; CHECK: [[DISTANCE:%.*]] = freeze i64 %{{.*}}, !brenmar.metering
; CHECK-NEXT: [[ITERATIONS:%.*]] = ashr i64 [[DISTANCE]], 3
; CHECK-NEXT: [[CHARGE:%.*]] = mul i64 [[ITERATIONS]], 5
; CHECK-NEXT: [[FUEL:%.*]] = add i64 1, [[CHARGE]]
; CHECK-NEXT: [[TOP:%.*]] = shl i64 [[DISTANCE]], 60
; CHECK-NEXT: [[ODD:%.*]] = ashr i64 [[TOP]], 63
; CHECK-NEXT: [[MASK:%.*]] = and i64 [[ODD]], {{-?[1-9][0-9]*}}
; CHECK-NEXT: [[SIGNATURE:%.*]] = xor i64 {{-?[1-9][0-9]*}}, [[MASK]]
; CHECK-NEXT: [[BEFORE:%.*]] = load i64, {{.*}}@__thread_local_fuel_used
; CHECK-NEXT: add i64 [[BEFORE]], [[FUEL]], !brenmar.metering ![[FLUSH]]
; CHECK: call void @__commit_tls()
define i64 @counted(i64* %values, i64 %n) {
entry:
  %end = getelementptr inbounds i64, i64* %values, i64 %n
  br label %loop
loop:
  %at = phi i64* [ %values, %entry ], [ %next, %loop ]
  %sum = phi i64 [ 0, %entry ], [ %added, %loop ]
  %value = load i64, i64* %at, align 8
  %added = add i64 %sum, %value
  %next = getelementptr inbounds i64, i64* %at, i64 1
  %done = icmp eq i64* %next, %end
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %added
}

; A loop of several blocks: every way round it passes its latch, which gets
; the charge of an iteration's path (loop 3, latch 4), tallied on exit, 7 per
; iteration; only the arm that runs on some iterations (flip, 1) keeps a
; step, held in registers.
; CHECK-LABEL: define i64 @counted_blocks(
; CHECK: loop:
; CHECK-NOT: !brenmar.metering ![[STEP:[0-9]+]]
; CHECK: flip:
; CHECK: add i64 %{{.*}}, 1, !brenmar.metering
; CHECK: latch:
; CHECK-NOT: {{add|xor}} i64 %metering
; CHECK: exit:
; CHECK: [[DISTANCE:%.*]] = freeze i64 %{{.*}}, !brenmar.metering
; CHECK: [[ITERATIONS:%.*]] = ashr i64 [[DISTANCE]], 3
; CHECK-NEXT: mul i64 [[ITERATIONS]], 7
; CHECK: call void @__commit_tls()
define i64 @counted_blocks(i64* %values, i64 %n) {
entry:
  %end = getelementptr inbounds i64, i64* %values, i64 %n
  br label %loop
loop:
  %at = phi i64* [ %values, %entry ], [ %next, %latch ]
  %sum = phi i64 [ 0, %entry ], [ %total, %latch ]
  %value = load i64, i64* %at, align 8
  %negative = icmp slt i64 %value, 0
  br i1 %negative, label %flip, label %latch
flip:
  %flipped = sub i64 0, %value
  br label %latch
latch:
  %term = phi i64 [ %flipped, %flip ], [ %value, %loop ]
  %total = add i64 %sum, %term
  %next = getelementptr inbounds i64, i64* %at, i64 1
  %done = icmp eq i64* %next, %end
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %total
}

; A counted loop inside a loop that calls nothing: each exit of the inner
; loop only adds the distance it walked to a running sum, and the tally of
; all of them (iterations times 5, the constant when their number is odd) is
; made once, before the call after the outer loop observes the accumulators.
; CHECK-LABEL: define i64 @nested(
; CHECK: outer:
; CHECK-NEXT: [[SUM:%metering.distance.*]] = phi i64 [ 0, %entry ], [ [[SUMMED:%.*]], %
; CHECK: inner:
; CHECK-NOT: !brenmar.metering
; CHECK: outer.latch:
; CHECK: [[TRAVELLED:%.*]] = freeze i64 %{{.*}}, !brenmar.metering
; CHECK-NEXT: [[SUMMED]] = add i64 [[SUM]], [[TRAVELLED]], !brenmar.metering
; CHECK-NOT: {{lshr|mul}} i64
; CHECK: exit:
; CHECK: [[ITERATIONS:%.*]] = ashr i64 [[SUMMED]], 3
; CHECK-NEXT: mul i64 [[ITERATIONS]], 5
; CHECK: shl i64 [[SUMMED]], 60
; CHECK: add i64 %{{.*}}, !brenmar.metering ![[FLUSH]]
; CHECK: call void @callee(
; CHECK-NEXT: call void @__commit_tls()
define i64 @nested(i64** %rows, i64 %count, i64 %width) {
entry:
  br label %outer
outer:
  %r = phi i64 [ 0, %entry ], [ %r.next, %outer.latch ]
  %total = phi i64 [ 0, %entry ], [ %sum.out, %outer.latch ]
  %row.at = getelementptr inbounds i64*, i64** %rows, i64 %r
  %row = load i64*, i64** %row.at, align 8
  %end = getelementptr inbounds i64, i64* %row, i64 %width
  br label %inner
inner:
  %at = phi i64* [ %row, %outer ], [ %next, %inner ]
  %sum = phi i64 [ %total, %outer ], [ %added, %inner ]
  %value = load i64, i64* %at, align 8
  %added = add i64 %sum, %value
  %next = getelementptr inbounds i64, i64* %at, i64 1
  %done = icmp eq i64* %next, %end
  br i1 %done, label %outer.latch, label %inner
outer.latch:
  %sum.out = phi i64 [ %added, %inner ]
  %r.next = add i64 %r, 1
  %more = icmp ult i64 %r.next, %count
  br i1 %more, label %outer, label %exit
exit:
  call void @callee(i64 %sum.out)
  ret i64 %sum.out
}

; The same loop leaving from its header too: the edge leaving early counts
; the iterations begun before (from the header's variable, %at), the latch's
; exit those ended (from %next); both add to one sum, tallied 7 an iteration
; in the shared exit, where the early edge brings entry's and the header's
; charges (1 + 3) and the latch's edge entry's (1).
; CHECK-LABEL: define i64 @leaves_early(
; CHECK: loop:
; CHECK-NOT: !brenmar.metering
; CHECK: loop.exit_crit_edge:
; CHECK-NEXT: ptrtoint i64* %at to i64, !brenmar.metering
; CHECK: latch:
; CHECK-NOT: !brenmar.metering
; CHECK: latch.exit_crit_edge:
; CHECK-NEXT: ptrtoint i64* %next to i64, !brenmar.metering
; CHECK: exit:
; CHECK-NEXT: [[SUM:%metering.distance.*]] = phi i64
; CHECK: phi i64 [ 4, %loop.exit_crit_edge ], [ 1, %latch.exit_crit_edge ]
; CHECK: [[ITERATIONS:%.*]] = ashr i64 [[SUM]], 3
; CHECK-NEXT: mul i64 [[ITERATIONS]], 7
; CHECK: call void @__commit_tls()
define i64 @leaves_early(i64* %values, i64 %n) {
entry:
  %end = getelementptr inbounds i64, i64* %values, i64 %n
  br label %loop
loop:
  %at = phi i64* [ %values, %entry ], [ %next, %latch ]
  %sum = phi i64 [ 0, %entry ], [ %total, %latch ]
  %value = load i64, i64* %at, align 8
  %negative = icmp slt i64 %value, 0
  br i1 %negative, label %exit, label %latch
latch:
  %total = add i64 %sum, %value
  %next = getelementptr inbounds i64, i64* %at, i64 1
  %done = icmp eq i64* %next, %end
  br i1 %done, label %exit, label %loop
exit:
  %result = phi i64 [ %sum, %loop ], [ %total, %latch ]
  ret i64 %result
}

; A loop that calls out on a rare path: before the call, the iterations so
; far (from the header's variable) join the sum, which is tallied there, and
; the sum starts again from minus them, so that the exit's distance from the
; start counts only the iterations after; the latch keeps no step.
; CHECK-LABEL: define i64 @calls_rarely(
; CHECK: loop:
; CHECK-NEXT: [[SUM:%metering.distance.*]] = phi i64 [ 0, %entry ], [ [[CARRIED:%.*]], %latch ]
; CHECK: report:
; CHECK: [[SO_FAR:%.*]] = sub i64 %{{.*}}, %{{.*}}, !brenmar.metering
; CHECK-NEXT: [[COUNTED:%.*]] = add i64 [[SUM]], [[SO_FAR]], !brenmar.metering
; CHECK-NEXT: ashr i64 [[COUNTED]], 3
; CHECK: [[AGAIN:%.*]] = sub i64 0, [[SO_FAR]], !brenmar.metering
; CHECK: add i64 %{{.*}}, !brenmar.metering ![[FLUSH]]
; CHECK: call void @callee(i64 %value)
; CHECK: latch:
; CHECK-NEXT: [[CARRIED]] = phi i64 [ [[AGAIN]], %report ], [ [[SUM]], %loop ]
; CHECK-NOT: !brenmar.metering
; CHECK: exit:
; CHECK: [[DISTANCE:%.*]] = freeze i64
; CHECK-NEXT: [[ALL:%.*]] = add i64 [[CARRIED]], [[DISTANCE]]
; CHECK: ashr i64 [[ALL]], 3
; CHECK: call void @__commit_tls()
define i64 @calls_rarely(i64* %values, i64 %n) {
entry:
  %end = getelementptr inbounds i64, i64* %values, i64 %n
  br label %loop
loop:
  %at = phi i64* [ %values, %entry ], [ %next, %latch ]
  %sum = phi i64 [ 0, %entry ], [ %total, %latch ]
  %value = load i64, i64* %at, align 8
  %rare = icmp eq i64 %value, 12345
  br i1 %rare, label %report, label %latch, !prof !1
report:
  call void @callee(i64 %value)
  br label %latch
latch:
  %total = add i64 %sum, %value
  %next = getelementptr inbounds i64, i64* %at, i64 1
  %done = icmp eq i64* %next, %end
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %total
}

; The same over a global table: the loop's start is a constant, which the
; count uses as it stands.
; CHECK-LABEL: define i64 @calls_rarely_on_a_table(
; CHECK: report:
; CHECK: [[AT:%.*]] = ptrtoint i64* %at to i64, !brenmar.metering
; CHECK-NEXT: sub i64 [[AT]], ptrtoint ([64 x i64]* @table to i64), !brenmar.metering
; CHECK: call void @callee(i64 %value)
define i64 @calls_rarely_on_a_table(i64 %n) {
entry:
  %end = getelementptr inbounds [64 x i64], [64 x i64]* @table, i64 0, i64 %n
  br label %loop
loop:
  %at = phi i64* [ getelementptr inbounds ([64 x i64], [64 x i64]* @table, i64 0, i64 0), %entry ], [ %next, %latch ]
  %sum = phi i64 [ 0, %entry ], [ %total, %latch ]
  %value = load i64, i64* %at, align 8
  %rare = icmp eq i64 %value, 12345
  br i1 %rare, label %report, label %latch, !prof !1
report:
  call void @callee(i64 %value)
  br label %latch
latch:
  %total = add i64 %sum, %value
  %next = getelementptr inbounds i64, i64* %at, i64 1
  %done = icmp eq i64* %next, %end
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %total
}

; Early exits to one shared block: the likely path steps once, at its end
; (2 + 3 + 3 + 1); each unlikely exit edge carries what was charged before it
; (2, 5, 8) into the shared block's commit.
; CHECK-LABEL: define i32 @early_exits(
; CHECK-NOT: !brenmar.metering
; CHECK: out:
; CHECK: = phi i64 [ 2, %{{.*}} ], [ 5, %{{.*}} ], [ 8, %{{.*}} ]
; CHECK: done:
; CHECK-NEXT: %r = sub i32 %m, 1
; CHECK-NEXT: load i64, {{.*}}@__thread_local_fuel_used
; CHECK-NEXT: add i64 %{{.*}}, 9, !brenmar.metering ![[FLUSH]]
define i32 @early_exits(i32 %a, i32 %b) {
entry:
  %t1 = icmp eq i32 %a, 0
  br i1 %t1, label %out, label %second, !prof !0
second:
  %s = add i32 %a, %b
  %t2 = icmp eq i32 %s, 7
  br i1 %t2, label %out, label %third, !prof !0
third:
  %m = mul i32 %s, %b
  %t3 = icmp eq i32 %m, 9
  br i1 %t3, label %out, label %done, !prof !0
out:
  ret i32 0
done:
  %r = sub i32 %m, 1
  ret i32 %r
}

; An unwinding frame does not commit: the invoke sees entry's charge (1),
; and the landing pad's own (2) reaches the accumulator before `resume`.
; CHECK-LABEL: define void @unwinds(
; CHECK: add i64 %{{.*}}, 1, !brenmar.metering ![[FLUSH]]
; CHECK: invoke void @may_throw()
; CHECK: cleanup:
; CHECK-NEXT: landingpad
; CHECK-NEXT: cleanup
; CHECK-NEXT: load i64, {{.*}}@__thread_local_fuel_used
; CHECK-NEXT: add i64 %{{.*}}, 2, !brenmar.metering ![[FLUSH]]
; CHECK-NOT: __commit_tls
; CHECK: resume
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

; The shared allocator returns and never commits: neither a nounwind call of
; it nor an invoke flushes the pending values, so entry's charge (3 + 3) and
; done's (2) reach the accumulator together before the return's commit (8),
; and entry's and the landing pad's (6 + 3) before `resume` (9).  A call of
; the allocator observes nothing even when it is not marked nounwind (the four
; operations never unwind): in @allocates_plainly entry's 4 and done's 2 reach
; the accumulator together before the commit (6).
; CHECK-LABEL: define i8* @allocates(
; CHECK-NOT: @__thread_local_fuel_used
; CHECK: call i8* @__host_alloc(i64 16, i64 8) #[[NOUNWIND:[0-9]+]]
; CHECK-NOT: @__thread_local_fuel_used
; CHECK: invoke i8* @__host_alloc_zeroed(i64 %size, i64 8)
; CHECK: done:
; CHECK: add i64 %{{.*}}, 8, !brenmar.metering ![[FLUSH]]
; CHECK: call void @__commit_tls()
; CHECK: cleanup:
; CHECK: add i64 %{{.*}}, 9, !brenmar.metering ![[FLUSH]]
; CHECK: resume
define i8* @allocates(i64 %size) personality i32 (...)* @__gxx_personality_v0 {
entry:
  %scratch = call i8* @__host_alloc(i64 16, i64 8) nounwind
  %block = invoke i8* @__host_alloc_zeroed(i64 %size, i64 8) to label %done unwind label %cleanup
done:
  %same = icmp eq i8* %block, %scratch
  %chosen = select i1 %same, i8* null, i8* %block
  ret i8* %chosen
cleanup:
  %pad = landingpad { i8*, i32 } cleanup
  %one = add i64 %size, 1
  resume { i8*, i32 } %pad
}

; CHECK-LABEL: define i8* @allocates_plainly(
; CHECK: %doubled = shl i64 %size, 1{{$}}
; CHECK-NOT: @__thread_local_fuel_used
; CHECK: call i8* @__host_alloc(i64 %doubled, i64 8){{$}}
; CHECK: done:
; CHECK: add i64 %{{.*}}, 6, !brenmar.metering ![[FLUSH]]
; CHECK: call void @__commit_tls()
define i8* @allocates_plainly(i64 %size) {
entry:
  %doubled = shl i64 %size, 1
  %block = call i8* @__host_alloc(i64 %doubled, i64 8)
  br label %done
done:
  %same = icmp eq i8* %block, null
  %chosen = select i1 %same, i8* null, i8* %block
  ret i8* %chosen
}

!0 = !{!"branch_weights", i32 1, i32 1000}

; CHECK-DAG: ![[FLUSH]] = !{!"flush"}
!1 = !{!"branch_weights", i32 1, i32 1000}
