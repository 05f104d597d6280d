var solvedFilter = document.getElementById('solved-filter');
if (solvedFilter) {
  solvedFilter.hidden = false;
  var choices = solvedFilter.querySelectorAll('input');
  var showRuns = function () {
    var chosen = solvedFilter.querySelector('input:checked');
    var want = chosen ? chosen.value : '';
    document.querySelectorAll('#runs tbody tr').forEach(function (row) {
      var keep = want === '' ||
        (want === 'flagged' ? row.hasAttribute('data-flagged')
          : want === 'partial' ? row.hasAttribute('data-partial')
            : row.getAttribute('data-solved') === want);
      row.hidden = !keep;
    });
  };
  solvedFilter.addEventListener('change', showRuns);
  var asked = new URLSearchParams(location.hash.slice(1)).get('solved');
  if (asked !== null) {
    choices.forEach(function (choice) { choice.checked = choice.value === asked; });
    showRuns();
  }
}
