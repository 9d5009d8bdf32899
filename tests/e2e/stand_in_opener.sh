#!/bin/sh
# Stands in for the desktop's opener in the journeys: records how many
# arguments it was given and the first one, in the private home folder of
# the run, and ends with 0 as an opener does once it has handed the item on.
printf '%s %s\n' "$#" "$1" >>"$HOME/opened.txt"
