# The background processes and the scratch folder of a walk. Scripts that
# source this keep their processes' ids in the array pids and their scratch
# files in the folder $work, and trap EXIT with stopBackground.

# Ends every background process, waits for each, and removes $work.
stopBackground() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
