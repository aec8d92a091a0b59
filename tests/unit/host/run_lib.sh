# Shared by the command tests: runs of `orvanta run` that end on what the run shows, not after a span of
# time. Source it; `fail` is the sourcing script's own.

# Starts a command in the background with its output (stdout and stderr) in FILE; its process id is
# left in run_pid.
start_run() {
    local file=$1
    shift
    : >"$file"
    "$@" >"$file" 2>&1 &
    run_pid=$!
    run_out=$file
}

# Waits until the run's output has a line holding TEXT: false when the run ended without it, or after
# five minutes (a bound for a machine that has stopped, not a measure of how long it takes).
wait_for() {
    local text=$1 tries=3000
    while ((tries-- > 0)); do
        grep -qF -- "$text" "$run_out" && return 0
        kill -0 "$run_pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -qF -- "$text" "$run_out"
}

# Quits the run as a user would (SIGTERM, as closing the window) and leaves its exit status in run_rc.
quit_run() {
    kill -TERM "$run_pid" 2>/dev/null
    wait "$run_pid"
    run_rc=$?
}

# Waits for the run to end by itself; its exit status in run_rc.
end_of_run() {
    wait "$run_pid"
    run_rc=$?
}
