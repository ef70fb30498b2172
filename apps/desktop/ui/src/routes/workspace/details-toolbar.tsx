// The row above the children list: search within the focused folder, the sort key and its
// direction, and the type, size and age filters. It edits the children query and nothing else.
import { ArrowDownNarrowWide, ArrowDownWideNarrow, Funnel, Search, X } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { ChildrenFilter, ChildrenSort } from "../../bindings";
import { Button } from "../../components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuLabel,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "../../components/ui/dropdown-menu";
import { TextInput } from "../../components/ui/text-input";
import { Tooltip } from "../../components/ui/tooltip";
import { joinClasses } from "../../lib/classes";
import type { ChildrenQuery } from "./children-query";
import {
  activeFilterCount,
  ageCutoffSeconds,
  ageOptions,
  agePresetValue,
  defaultDirection,
  filterOptions,
  filterTooltip,
  filterTriggerLabel,
  minimumSizeOptions,
  minimumSizeValue,
  sortLabel,
  sortOptions,
} from "./toolbar-model";

const searchDelayMs = 250;

export interface DetailsToolbarProps {
  query: ChildrenQuery;
  onQueryChange(query: ChildrenQuery): void;
  className?: string;
}

export function DetailsToolbar({ query, onQueryChange, className }: DetailsToolbarProps) {
  const [text, setText] = useState(query.search ?? "");
  const lastCommitted = useRef<string | null>(query.search);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const latest = useRef({ query, onQueryChange });
  latest.current = { query, onQueryChange };

  const cancelTimer = () => {
    clearTimeout(timer.current);
    timer.current = undefined;
  };

  // A search belongs to the folder it was typed in, though the pause may end after a drill or a
  // step back: it goes to that folder's handler, and the box shows the new folder's search.
  const commit = (value: string, typedIn = latest.current) => {
    cancelTimer();
    const search = value.trim() === "" ? null : value;
    if (typedIn.onQueryChange !== latest.current.onQueryChange) {
      if (search !== typedIn.query.search) typedIn.onQueryChange({ ...typedIn.query, search });
      setText(latest.current.query.search ?? "");
      return;
    }
    if (search === lastCommitted.current) return;
    lastCommitted.current = search;
    latest.current.onQueryChange({ ...latest.current.query, search });
  };

  // The workspace hands over another folder's query without the search, and back again.
  useEffect(() => {
    if (query.search === lastCommitted.current) return;
    lastCommitted.current = query.search;
    setText(query.search ?? "");
  }, [query.search]);

  useEffect(() => cancelTimer, []);

  const onType = (value: string) => {
    setText(value);
    cancelTimer();
    const typedIn = latest.current;
    timer.current = setTimeout(() => commit(value, typedIn), searchDelayMs);
  };

  const onSearchKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      commit(text);
    } else if (event.key === "Escape" && text !== "") {
      event.preventDefault();
      setText("");
      commit("");
    }
  };

  const change = (next: Partial<ChildrenQuery>) => onQueryChange({ ...query, ...next });

  const chooseSort = (sort: ChildrenSort) => {
    if (sort !== query.sort) change({ sort, direction: defaultDirection(sort) });
  };
  const chooseFilter = (filter: ChildrenFilter) => {
    if (filter !== query.filter) change({ filter });
  };
  const chooseMinimumSize = (value: string) => {
    if (value === minimumSizeValue(query.minimumSizeOnDiskBytes)) return;
    change({ minimumSizeOnDiskBytes: value === "any" ? null : Number(value) });
  };
  const chooseAge = (value: string) => {
    if (value === agePresetValue(query.modifiedBeforeEpochSeconds)) return;
    change({ modifiedBeforeEpochSeconds: value === "any" ? null : ageCutoffSeconds(Number(value)) });
  };

  const descending = query.direction === "descending";
  const activeFilters = activeFilterCount(query);

  return (
    <div className={joinClasses("flex items-center gap-[6px]", className)}>
      <div role="search" className="relative min-w-0 flex-1">
        <Search aria-hidden="true" className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-muted-foreground" />
        <TextInput
          type="search"
          value={text}
          placeholder="Search within results"
          aria-label="Search within results"
          onChange={(event) => onType(event.currentTarget.value)}
          onKeyDown={onSearchKey}
          className="h-7 pr-7 pl-7 [&::-webkit-search-cancel-button]:appearance-none"
        />
        {text !== "" && (
          <Tooltip label="Clear search">
            <Button
              variant="ghost"
              size="icon-xs"
              aria-label="Clear search"
              className="absolute top-1/2 right-0.5 -translate-y-1/2"
              onClick={() => {
                setText("");
                commit("");
              }}
            >
              <X />
            </Button>
          </Tooltip>
        )}
      </div>

      <DropdownMenu>
        <DropdownMenuTrigger render={<Button variant="ghost" size="sm" className="text-muted-foreground" />}>
          Sort: {sortLabel(query.sort)}
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end" className="w-[160px]">
          <DropdownMenuRadioGroup value={query.sort} onValueChange={(value) => chooseSort(value as ChildrenSort)}>
            {sortOptions.map((option) => (
              <DropdownMenuRadioItem key={option.value} value={option.value} closeOnClick>
                {option.label}
              </DropdownMenuRadioItem>
            ))}
          </DropdownMenuRadioGroup>
        </DropdownMenuContent>
      </DropdownMenu>

      <Tooltip label={descending ? "Largest or latest first" : "Smallest or earliest first"}>
        <Button
          variant="ghost"
          size="icon-sm"
          className="text-muted-foreground"
          aria-label="Reverse sort order"
          onClick={() => change({ direction: descending ? "ascending" : "descending" })}
        >
          {descending ? <ArrowDownWideNarrow data-icon="descending" /> : <ArrowDownNarrowWide data-icon="ascending" />}
        </Button>
      </Tooltip>

      <DropdownMenu>
        <Tooltip label={filterTooltip(query)}>
          <DropdownMenuTrigger
            render={
              <Button
                variant="ghost"
                size="icon-sm"
                aria-label={filterTriggerLabel(query)}
                className={activeFilters > 0 ? "text-brand" : "text-muted-foreground"}
              />
            }
          >
            <Funnel />
          </DropdownMenuTrigger>
        </Tooltip>
        <DropdownMenuContent align="end" className="w-[208px]">
          <DropdownMenuRadioGroup value={query.filter} onValueChange={(value) => chooseFilter(value as ChildrenFilter)}>
            <DropdownMenuLabel>Type</DropdownMenuLabel>
            {filterOptions.map((option) => (
              <DropdownMenuRadioItem key={option.value} value={option.value}>
                {option.label}
              </DropdownMenuRadioItem>
            ))}
          </DropdownMenuRadioGroup>
          <DropdownMenuSeparator />
          <DropdownMenuRadioGroup
            value={minimumSizeValue(query.minimumSizeOnDiskBytes)}
            onValueChange={(value) => chooseMinimumSize(String(value))}
          >
            <DropdownMenuLabel>Minimum Size on Disk</DropdownMenuLabel>
            {minimumSizeOptions.map((option) => (
              <DropdownMenuRadioItem key={option.label} value={minimumSizeValue(option.bytes)}>
                {option.label}
              </DropdownMenuRadioItem>
            ))}
          </DropdownMenuRadioGroup>
          <DropdownMenuSeparator />
          <DropdownMenuRadioGroup value={agePresetValue(query.modifiedBeforeEpochSeconds)} onValueChange={(value) => chooseAge(String(value))}>
            <DropdownMenuLabel>Age</DropdownMenuLabel>
            {ageOptions.map((option) => (
              <DropdownMenuRadioItem key={option.label} value={option.days === null ? "any" : String(option.days)}>
                {option.label}
              </DropdownMenuRadioItem>
            ))}
          </DropdownMenuRadioGroup>
        </DropdownMenuContent>
      </DropdownMenu>
    </div>
  );
}
