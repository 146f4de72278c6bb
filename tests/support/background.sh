# The background processes and the scratch folder of a walk. Scripts that
# source this keep their processes' ids in the array pids and their scratch
# files in the folder $work, and trap EXIT with stopBackground (or with a
# clean-up of their own that calls stopProcesses).

# Ends every background process and waits for each.
stopProcesses() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}

# Ends every background process, then removes $work.
stopBackground() {
    stopProcesses
    rm -rf "$work"
}
