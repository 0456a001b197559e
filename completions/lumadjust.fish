# SPDX-License-Identifier: MIT
# fish completion for lumadjust

# Prints the amount options given before the cursor, each as i, d or s.
function __lumadjust_amounts
    set -l skip 0
    for t in (commandline --current-process --tokenize --cut-at-cursor)[2..-1]
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $t
            case --
                return
            case '--i*' '--d*' '--s*'
                string sub --start 3 --length 1 -- $t
                # The INT is the next word unless it came after "=".
                string match --quiet -- '*=*' $t; or set skip 1
            case '--*'
            case '-*'
                set -l rest (string replace --regex -- '^-v*' '' $t)
                if string match --quiet --regex -- '^[ids]' $rest
                    string sub --length 1 -- $rest
                    test (string length -- $rest) -eq 1; and set skip 1
                end
        end
    end
end

# -i, -d and -s exclude each other: succeeds unless another one was given.
function __lumadjust_may_give --argument-names letter
    not __lumadjust_amounts | string match --quiet --invert -- $letter
end

complete -c lumadjust -f
complete -c lumadjust -s v -l verbose -d 'Report the request, the maximum and the new level'
# Nothing is offered for an INT.
complete -c lumadjust -s i -l inc -x -n '__lumadjust_may_give i' -d 'Raise the level by INT'
complete -c lumadjust -s d -l dec -x -n '__lumadjust_may_give d' -d 'Lower the level by INT'
complete -c lumadjust -s s -l set -x -n '__lumadjust_may_give s' -d 'Set the level to INT'
complete -c lumadjust -s '?' -l help -d 'Show the help'
complete -c lumadjust -l usage -d 'Show a short usage message'
complete -c lumadjust -s V -l version -d 'Show the version'
